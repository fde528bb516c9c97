#pragma once
// The data link file: its fixed path, the connection string that names it, and
// its creation before it is handed to the data link editor.

#include <QString>

namespace orvandel {

// The fixed full path, chosen when the program is built.
QString DataLinkFileName();

// "FILE NAME=" followed by the path, and nothing else.
QString DataLinkConnectionString(const QString& dataLinkFileName);

// Creates an empty file at the path unless a file is there; an existing file is
// never opened or touched. A folder of that name, a broken link or a missing
// folder count as no file. The new file is readable by its owner only, since a
// password may be saved in it later.
// Throws std::runtime_error "Cannot create file "<path>". <system message>".
void EnsureDataLinkFile(const QString& dataLinkFileName);

} // namespace orvandel
