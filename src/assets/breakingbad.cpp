// The built-in picture record.
#include "src/assets/breakingbad.hpp"

// Stand-in until the picture's pixel table lands: the record has its size but no pixels.
ZR_Image breakingbad{nullptr, BREAKINGBAD_WIDTH, BREAKINGBAD_HEIGHT};
