// Refused: the simulated station stands on the link layer, beside the formats.
#include "formats/page_image.h"
#include "sim/station.h"

int SimReachesFormats() {
    return 0;
}
