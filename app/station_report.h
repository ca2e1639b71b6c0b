// The supervisor's report as the station prints it: text with aligned
// columns for a terminal and a mail, and one self-contained page with its
// charts drawn as inline SVG. Texts are Windows-1252, as all of the station's.
#pragma once

#include <string>

#include "ledger/report.h"

// The text, lines ending in '\n'; `ledger` is the ledger as described to the operator.
std::string reportText(const std::string& ledger, const ReportQuery& query, const ReportFigures& figures);

// The page, UTF-8: no file, font or script comes from anywhere else.
std::string reportPage(const std::string& ledger, const ReportQuery& query, const ReportFigures& figures);
