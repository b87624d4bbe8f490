#pragma once
// Removes what belongs to chosen addresses: their saved message files, the temporary
// attachments, and the classification rows addressed to them (logged to 削除ログ.csv).
#include <string>
#include <vector>

namespace app {

// Reports through console lines only. Entries that are blank after trimming are ignored.
void clear_data_files(const std::vector<std::string>& selected_emails);

}  // namespace app
