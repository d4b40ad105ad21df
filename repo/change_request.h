// What a stage or commit request asks for, read from its body: the selected files and the commit
// message as text. The refusals of a body that names no proper selection are those of the
// selection rule in git/git_actions.h, with its messages.
#pragma once

#include <string>
#include <vector>

#include "base/json_file.h"

// The "files" member as the paths it names, in the order sent. GitActionError (400): anything but
// a list is no selection (check_selection_size with none), a list of the wrong size is refused by
// its size first, then an element that is not text is INVALID_SELECTED_FILE.
std::vector<std::string> selected_files(const Json& files);

// The "message" member as text before trimming: absent, null, false, 0, "", [] and {} are empty;
// numbers in their decimal form, true as "true", non-empty arrays and objects as compact JSON.
std::string commit_message_text(const Json& message);
