#pragma once

#include <string>

extern "C" {
#include <libavutil/frame.h>
}

// Decodes the picture in `path` (PNG or JPEG, anything libavformat's image reader knows)
// and scales it into `frame`, whose buffers, size and pixel format are already set.
// False, with a log line saying why, when the file cannot be read or decoded.
bool load_slate_image(const std::string &path, AVFrame &frame);
