// Free space of the volume a path lives on, and the reserve of it that
// writes made for outside input leave alone, so that the processes sharing
// the volume (a database above all) keep room to write.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tv::disk {

struct Volume {
  uint64_t size = 0;       // bytes of the volume
  uint64_t available = 0;  // bytes an unprivileged writer may still take
};

// The volume holding path, or its nearest existing parent when path does
// not exist yet (a folder made on first use). Measured afresh at every
// call, by the probe when one is set.
Result<Volume> volumeOf(const std::string& path);

// Measures volumes in place of statvfs, for tests that give a path a small
// volume of their own (one that fills as a file grows, say); nullptr puts
// statvfs back. Called from any thread.
using VolumeProbe = Result<Volume> (*)(const std::string& path);
void setVolumeProbe(VolumeProbe probe);

// The reserve: percent of the volume's size or minBytes, whichever is
// larger (percent is taken within 0 to 100).
uint64_t reserveBytes(uint64_t volumeSize, int percent, uint64_t minBytes);

// True when writing incoming more bytes would leave the volume less free
// space than the reserve.
bool wouldPassReserve(const Volume& v, uint64_t incoming, int percent, uint64_t minBytes);

}  // namespace tv::disk
