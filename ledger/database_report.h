// The supervisor's report on the database ledger: the figures computed by
// PostgreSQL, a statement for each part, all in one read-only snapshot.
#pragma once

#include <string>
#include <vector>

#include "odbc.h"
#include "report.h"

// The statements, with the query's times written in; and what the
// transaction that runs them sets first: a report reads far more than a
// station's statement, so it may take longer and use more memory than the
// station role's defaults.
std::vector<std::string> reportStatements(const ReportQuery& query);
extern const char reportSettings[];

// The figures from each statement's rows, in the order of reportStatements,
// and the ledger's ranges.
void reportFromRows(const std::vector<std::vector<SqlRow>>& results, const std::vector<RangeState>& ranges,
                    ReportFigures* figures);
