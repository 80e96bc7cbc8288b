// src/platform/failure.h -- the one way a run ends through its failure handler.
#pragma once

namespace unflosk {

// No payload: the handler prints the same two lines whatever failed. Thrown where the
// failure is found (a file operation, the percentage's division, prune's memory) and
// caught only by the run, the in-memory restore, tests and fuzz targets.
struct Failure {};

}  // namespace unflosk
