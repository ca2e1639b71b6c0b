// The file ledger: a folder holding the ranges and the journal together.
#pragma once

#include <memory>
#include <string>

#include "ledger.h"

// Opens the ledger in `folder` (made when missing); rows the journal can't
// take wait in `spool`. nullptr, and why in `error`, when it can't be opened.
std::unique_ptr<Ledger> openFileLedger(const std::string& folder, const std::string& spool, std::string* error);
