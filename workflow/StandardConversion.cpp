/*
 * Runs one job on a TStandardRunner made for that call.
 */
#include "workflow/StandardConversion.h"

#include "workflow/TStandardRunner.h"

namespace marvok {

TStandardResult RunStandardConversion(const TStandardJob& job) { return TStandardRunner().Run(job); }

}  // namespace marvok
