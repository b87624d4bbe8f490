#pragma once
// Reading a whole classification file fast: the records are split at record starts and
// the pieces parsed by app::csv::parse on several threads. The result equals
// app::csv::read_file(path) record for record.
#include <string>
#include <vector>

#include "app/csv.h"

namespace mainwindow {

// Throws std::runtime_error naming the path when the file cannot be read or is not
// UTF-8, like app::csv::read_file. The caller holds the classification-file lock.
std::vector<app::csv::Record> read_records(const std::string& path);

// Offsets of record starts that split `bytes` into about `pieces` parts (0 first), with
// the quoting rules of app::csv::parse: a quote opens a quoted field only at a field's
// start, and inside one "" is a quote.
std::vector<std::size_t> record_splits(std::string_view bytes, std::size_t pieces);

}  // namespace mainwindow
