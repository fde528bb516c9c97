#pragma once
// orvandel-cli's listing as a server answers it: every database's row of
// sys.databases with its state, and the server's collation on each row.
// Recognised by what it reads, so that its text may change; the plain test
// server answers it from its names, the instance model from its databases.

#include "tests/support/tds_script.h"

#include <QString>
#include <optional>
#include <vector>

namespace orvandel::tds {

// Reads sys.databases with is_in_standby and the server's collation.
bool IsCliListing(const QString& sql);

struct ListingRow {
    QString name;
    QString state = QStringLiteral("ONLINE"); // state_desc
    bool readOnly = false;
    bool standby = false;
    bool snapshot = false;                    // source_database_id is set
    QString recovery = QStringLiteral("FULL"); // recovery_model_desc
    QString role;                              // role_desc; empty: NULL (in no group)
    std::optional<bool> preferred;             // fn_hadr_backup_is_preferred_replica; empty: NULL
};

// How the batch reaches its select: a server of version 11 or later runs it
// through sp_executesql (DONEINPROC, DONEPROC, DONE), an older one directly.
enum class ListingBranch { Dynamic, Direct };

Script CliListingReply(const std::vector<ListingRow>& rows, const QString& collation, ListingBranch branch);

// The rows of a plain server that has these names: all online, the system
// databases in SIMPLE recovery but model.
std::vector<ListingRow> PlainListingRows(const QStringList& names);

} // namespace orvandel::tds
