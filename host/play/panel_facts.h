// What the session generator must know of a gauge, read from the gauge
// itself: the panel's size, its child mouse areas in list order, and every
// declared variable with the kind and range its declaration gives.
#pragma once

#include "gauge/gauge.h"
#include "generate/random_session.h"

namespace gaugehost {

// `gauge` must be installed (its mouse areas are handed over at install).
generate::PanelFacts panel_facts_of(Gauge& gauge);

}  // namespace gaugehost
