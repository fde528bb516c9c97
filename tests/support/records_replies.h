#pragma once
// The test server's replies to the records query a command reads after its
// batch: one row per checked database the server has, every column as text.

#include "tests/support/tds_script.h"

#include <QString>
#include <utility>
#include <vector>

namespace orvandel::tds {

inline bool IsRecordsQuery(const QString& sql)
{
    // Above a thousand names the query begins with the names' table.
    return sql.startsWith(QStringLiteral("select d.name as name"))
           || (sql.startsWith(QStringLiteral("declare @names table")) && sql.contains(QStringLiteral(" select d.name as name")));
}

// After a backup: name, file, size, seconds, chain_broken.
inline Script BackupRows(std::vector<std::vector<Value>> rows)
{
    Script s{ColMetadata({NVarChar("name", 128), NVarChar("file", 260), NVarChar("size", 30),
                          NVarChar("seconds", 30), NVarChar("chain_broken", 1)})};
    for (auto& r : rows)
        s.push_back(Row(std::move(r)));
    s.push_back(Done(DoneFlags::Count, rows.size()));
    return s;
}

// After a log shrink: name, recovery_model, log_size_kb, chain_broken.
inline Script ShrinkRows(std::vector<std::vector<Value>> rows)
{
    Script s{ColMetadata({NVarChar("name", 128), NVarChar("recovery_model", 60), NVarChar("log_size_kb", 30),
                          NVarChar("chain_broken", 1)})};
    for (auto& r : rows)
        s.push_back(Row(std::move(r)));
    s.push_back(Done(DoneFlags::Count, rows.size()));
    return s;
}

} // namespace orvandel::tds
