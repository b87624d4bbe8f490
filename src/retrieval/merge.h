#pragma once
// Rebuilding the main classification file from the back file, keeping the check mark
// the user gave each mail (recognised by time and subject) in the main file.
// Window-free; the caller runs it on the UI thread.
#include <string>

namespace retrieval {

// Every back-file row becomes a main-file row with the main file's mark for its mail, or
// U+3000. Prints its outcome. A missing back file, or one without data rows, leaves the
// main file alone. Holds the classification-file lock from the first read to the end
// of the rewrite. Throws when a file cannot be read or the main file written.
void merge_back_into_main(const std::string& main_path, const std::string& back_path);

// The same rebuild, except that a missing main file becomes a byte copy of the back
// file, and a back file without a typed data row changes nothing.
void copy_back_into_main_if_blank(const std::string& main_path, const std::string& back_path);

}  // namespace retrieval
