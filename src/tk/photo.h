#pragma once
// Pictures: PNG files into Tk photos, resized with pixman's separable-convolution filters.
#include <optional>
#include <string>

namespace tk {

enum class Filter { lanczos3, cubic };

// `image create photo -file path`; the image is deleted when `owner` is destroyed.
// Returns the image name. Throws TclError when the file cannot be read.
std::string load_photo(const std::string& path, const std::string& owner = ".");
// A new photo of width x height made from `photo`, deleted with `owner`.
std::string resized_photo(const std::string& photo, int width, int height, Filter filter,
                          const std::string& owner = ".");
// Loads a PNG and scales it in one step.
std::string load_scaled_photo(const std::string& path, int width, int height, Filter filter,
                              const std::string& owner = ".");

// Sets the window's icon from a PNG (wm iconphoto). Throws TclError on failure.
void set_icon(const std::string& window, const std::string& png_path);
// The same when the file is there ("" or a missing file: nothing happens). A window whose
// icon cannot be read keeps Tk's own and works the same: Tcl's message is returned then,
// for the callers that tell it.
std::optional<std::string> set_icon_if_present(const std::string& window, const std::string& png_path);
// Keeps the window above all others (or not).
void set_topmost(const std::string& window, bool on);

}  // namespace tk
