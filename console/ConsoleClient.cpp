#include "console/ConsoleClient.h"
