// "Share This Project": the form drawn as the body of the modal popup. It chooses all or the
// selected meshes of the main project (or, while the deviation view is the active list, the
// deviation's reference and target with its settings), takes up to five recipients, shows the
// estimated size and hands the packed payload to the upload hook; then it shows the uploader's
// progress and the share link.
#pragma once

#include <string>
#include <vector>

#include "viewer/upload.h"

namespace LMX {

// The dialog's one payload record.
UploadData& ShareState();
// Recipient fields (1 to 5 entries) and the scope radio (0 "All", 1 "Selected"); they persist
// across openings.
std::vector<std::string>& ShareRecipients();
int& ShareScope();
float& ShareProgressPhase();

// Resets the record (its name aside) and asks the modal popup for the form.
void OpenShareDialog();
// The popup body, once per frame; false closes the popup.
bool DrawShareForm(void* userData);
// What "Send" does, without the frame: validation, meshes, thumbnail, Send and the toasts. Returns
// Send's result, or -1 when it stopped before sending (not logged in, a bad address).
int SendShareForm();

}  // namespace LMX
