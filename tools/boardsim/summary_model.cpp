// The run summary's figures that come from the panel, SDRAM and 2D-DMA models.
// Each is one function, so that the models' data is wired in at one place.
//
// Until the LCD/SDRAM bring-up and the 2D-DMA engine are modelled on the board
// these report "not known" (null in the JSON, "n/a" in the text): the lead
// fills each function from its model when that model lands.
#include "tools/boardsim/summary.hpp"

namespace boardsim {

// Virtual time at which the SDRAM finished its command sequence; none while it never did.
// Lead fills: from the FMC/SDRAM model's "ready" time.
std::optional<double> sdram_up_ms(sim::Board&) { return std::nullopt; }

// Virtual time of the first panel frame that shows the whole start screen.
// Lead fills: from the LCD controller's frame log.
std::optional<double> start_screen_ms(sim::Board&) { return std::nullopt; }

// Frames the panel showed during the run. Lead fills: the LCD controller's frame count.
std::optional<u64> frames_shown(sim::Board&) { return std::nullopt; }

// Every 2D-DMA transfer: start, kind, pixels and duration. Lead fills: the 2D-DMA model's log.
std::vector<Dma2dTransfer> dma2d_transfers(sim::Board&) { return {}; }

}  // namespace boardsim
