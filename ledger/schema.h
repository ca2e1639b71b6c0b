// The database ledger's tables, functions and grants: the text of
// ledger/schema.sql, embedded at build time, and the version it makes.
#pragma once

extern const char ledgerSchema[];
extern const int ledgerSchemaVersion;
