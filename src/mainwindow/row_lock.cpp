#include "mainwindow/row_lock.h"

namespace mainwindow {

std::unique_lock<std::mutex> lock_rows() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

}  // namespace mainwindow
