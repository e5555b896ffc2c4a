// printf into a std::string, for messages built from numbers and names.
#ifndef VORNA_MEDIA_FORMATTED_H_
#define VORNA_MEDIA_FORMATTED_H_

#include <string>

namespace Tormel::Vorna::Core::Media {

std::string Formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_FORMATTED_H_
