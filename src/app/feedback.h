#pragma once
// Corrects the type of stored rows from feedback.csv (subject -> type).
#include <string>

namespace app {

// Reads feedback.csv beside the program and rewrites the main classification file with
// the mapped types. Nothing happens without feedback.csv or without a non-empty main file.
// Throws, before writing, on an unreadable file or a data row of fewer than four fields.
void apply_feedback_to_classification();
// The same with feedback.csv at `feedback_csv_path`.
void apply_feedback_to_classification(const std::string& feedback_csv_path);

}  // namespace app
