#include "tests/emu/emu_fixture.hpp"
