#include "app/seen_map.h"

namespace app {

std::unique_ptr<SeenMap> SEEN_MAP;

SeenMap& ensure_seen_map() {
  if (!SEEN_MAP) SEEN_MAP = std::make_unique<SeenMap>();
  return *SEEN_MAP;
}

}  // namespace app
