#include "console/ConsoleSegment.h"

#include <unistd.h>

namespace zantor::console
{
std::string ConsoleSegment::defaultSegmentName()
{
    return "/zntrch1-u" + std::to_string ((unsigned) ::getuid());
}
} // namespace zantor::console
