// The worker's side of a live gauge: `gaugehost gauge-worker`, started by
// the server (serve/worker_process.h). It reads its start message, loads and
// starts the gauge (LiveGauge), sends its state, then answers one request at
// a time until the server closes the channel. Every reply carries the log
// entries made since the one before.
#pragma once

namespace gaugehost {

// The worker's whole life; answers its exit status.
int run_gauge_worker();

}  // namespace gaugehost
