// The FTP row of the locations table: "ftp://host[:port]" with the inner folder "/a/b/", listed
// through the program's FTP client. A location of a server the client is not connected to fails
// to read (the panel falls back).
#pragma once

#include "locations/LocationSource.h"

#include <memory>

namespace vexlo::locations {

std::unique_ptr<LocationSource> MakeFtpSource();

}  // namespace vexlo::locations
