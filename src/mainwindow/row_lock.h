#pragma once
// The row lock: taken around every access to 案件リスト, 人リスト and SEEN_MAP that a
// worker thread could meet. Held only for the access itself; never together with the
// classification-file lock, in either order.
#include <mutex>

namespace mainwindow {

[[nodiscard]] std::unique_lock<std::mutex> lock_rows();

}  // namespace mainwindow
