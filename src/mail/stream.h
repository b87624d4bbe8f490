#pragma once
// libetpan's protocol engines (mailimap, mailsmtp) read and write through our
// own Connection, so that time-outs and TLS verification are ours.
#include <libetpan/libetpan.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "mail/tls.h"

namespace mail::detail {

// What the stream driver works on. Owned by the protocol client, so the error
// that broke a read or write outlives the stream libetpan frees.
struct StreamState {
  Connection conn;
  std::optional<NetError> error;
  // Sees every byte read before libetpan buffers it; a reason it returns ends
  // the connection with that error (a protocol's limits on what it holds).
  std::function<std::optional<std::string>(const char* bytes, std::size_t n)> guard;
};

// A libetpan stream over state->conn; closing or freeing it closes the
// connection but leaves the state to its owner. Null when out of memory.
mailstream* new_stream(StreamState* state, std::size_t buffer_size = 64 * 1024);

// What a protocol client asks of its stream; a null state is a client moved from.
inline bool stream_is_tls(const StreamState* s) { return s != nullptr && s->conn.is_tls(); }
inline void set_stream_timeout(StreamState* s, std::chrono::milliseconds t) {
  if (s != nullptr) s->conn.set_timeout(t);
}
// Throws the error that broke a read or write, if one did.
inline void raise_stream_error(const StreamState* s) {
  if (s != nullptr && s->error) throw *s->error;
}

}  // namespace mail::detail
