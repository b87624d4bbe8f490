#include "tk/photo.h"

#include <pixman.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tk/tk.h"

namespace tk {

namespace {

std::string new_image(const std::string& owner, std::vector<Obj> extra) {
  std::vector<Obj> argv{"image", "create", "photo"};
  for (auto& o : extra) argv.push_back(std::move(o));
  std::string name = call(argv);
  try {
    on_destroyed(owner, [name] {
      try {
        call({"image", "delete", name});
      } catch (const TclError&) {
        // Deleted before its owner went (the full-size step of load_scaled_photo).
      }
    });
  } catch (...) {
    call({"image", "delete", name});
    throw;
  }
  return name;
}

Tk_PhotoHandle find_photo(const std::string& name) {
  Tk_PhotoHandle h = Tk_FindPhoto(interp().raw(), name.c_str());
  if (!h) throw TclError("image \"" + name + "\" is not a photo");
  return h;
}

struct PixmanImage {
  pixman_image_t* p = nullptr;
  ~PixmanImage() {
    if (p) pixman_image_unref(p);
  }
};

}  // namespace

std::string load_photo(const std::string& path, const std::string& owner) {
  return new_image(owner, {"-file", path});
}

std::string resized_photo(const std::string& photo, int width, int height, Filter filter,
                          const std::string& owner) {
  if (width <= 0 || height <= 0) throw TclError("bad picture size");
  Tk_PhotoHandle src = find_photo(photo);
  Tk_PhotoImageBlock in{};
  Tk_PhotoGetImage(src, &in);
  if (in.width <= 0 || in.height <= 0) throw TclError("empty picture");

  // Premultiplied ARGB, as pixman filters it.
  std::vector<std::uint32_t> src_px(static_cast<std::size_t>(in.width) * in.height);
  for (int y = 0; y < in.height; ++y) {
    const unsigned char* row = in.pixelPtr + static_cast<std::ptrdiff_t>(y) * in.pitch;
    for (int x = 0; x < in.width; ++x) {
      const unsigned char* px = row + static_cast<std::ptrdiff_t>(x) * in.pixelSize;
      unsigned r = px[in.offset[0]], g = px[in.offset[1]], b = px[in.offset[2]];
      unsigned a = in.pixelSize >= 4 ? px[in.offset[3]] : 255;
      r = (r * a + 127) / 255;
      g = (g * a + 127) / 255;
      b = (b * a + 127) / 255;
      src_px[static_cast<std::size_t>(y) * in.width + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  std::vector<std::uint32_t> dst_px(static_cast<std::size_t>(width) * height, 0);
  PixmanImage s, d;
  s.p = pixman_image_create_bits(PIXMAN_a8r8g8b8, in.width, in.height, src_px.data(),
                                 in.width * 4);
  d.p = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, dst_px.data(), width * 4);
  if (!s.p || !d.p) throw TclError("out of memory while scaling a picture");

  double sx = static_cast<double>(in.width) / width;
  double sy = static_cast<double>(in.height) / height;
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(s.p, &t);
  pixman_image_set_repeat(s.p, PIXMAN_REPEAT_PAD);
  pixman_kernel_t kernel = filter == Filter::lanczos3 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_CUBIC;
  // When shrinking, the kernel is widened by the scale so every source pixel counts.
  int n_params = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n_params, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, kernel, kernel, 4, 4);
  if (!params) throw TclError("cannot make the scaling filter");
  pixman_image_set_filter(s.p, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n_params);
  free(params);
  pixman_image_composite32(PIXMAN_OP_SRC, s.p, nullptr, d.p, 0, 0, 0, 0, 0, 0, width, height);

  std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < dst_px.size(); ++i) {
    std::uint32_t v = dst_px[i];
    unsigned a = v >> 24, r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
    if (a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    out[i * 4 + 0] = static_cast<unsigned char>(r);
    out[i * 4 + 1] = static_cast<unsigned char>(g);
    out[i * 4 + 2] = static_cast<unsigned char>(b);
    out[i * 4 + 3] = static_cast<unsigned char>(a);
  }
  std::string name = new_image(owner, {"-width", width, "-height", height});
  Tk_PhotoHandle dst = find_photo(name);
  Tk_PhotoImageBlock blk{};
  blk.pixelPtr = out.data();
  blk.width = width;
  blk.height = height;
  blk.pitch = width * 4;
  blk.pixelSize = 4;
  blk.offset[0] = 0;
  blk.offset[1] = 1;
  blk.offset[2] = 2;
  blk.offset[3] = 3;
  Tcl_Interp* ip = interp().raw();
  if (Tk_PhotoPutBlock(ip, dst, &blk, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(ip);
    Tcl_ResetResult(ip);
    throw TclError(msg);
  }
  return name;
}

std::string load_scaled_photo(const std::string& path, int width, int height, Filter filter,
                              const std::string& owner) {
  std::string full = load_photo(path, owner);
  std::string scaled = resized_photo(full, width, height, filter, owner);
  call({"image", "delete", full});
  return scaled;
}

void set_icon(const std::string& window, const std::string& png_path) {
  std::string img = load_photo(png_path, window);
  call({"wm", "iconphoto", window, img});
}

std::optional<std::string> set_icon_if_present(const std::string& window, const std::string& png_path) {
  if (png_path.empty() || png_path.find('\0') != std::string::npos || ::access(png_path.c_str(), F_OK) != 0)
    return std::nullopt;
  try {
    set_icon(window, png_path);
  } catch (const TclError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void set_topmost(const std::string& window, bool on) {
  call({"wm", "attributes", window, "-topmost", on ? 1 : 0});
}

}  // namespace tk
