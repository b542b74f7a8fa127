// Cloud analysis utilities: height histograms, height statistics, point spacing and neighbour height
// differences. None of them is called by the detection.
#ifndef TALVOR_ANALYSIS_H
#define TALVOR_ANALYSIS_H

#include "pipeline/pipeline.h"

#endif // TALVOR_ANALYSIS_H
