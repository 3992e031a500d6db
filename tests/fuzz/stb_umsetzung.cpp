// The image library's decoders and writers compiled from its headers into
// the fuzz build, so that the fuzzer's coverage and the sanitizers see
// inside them (the system's shared library is built without either).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
