// The framework's file dialogs inside the host: the dialogs kit's provider that asks the
// platform's file dialog (which the host answers).
#pragma once

namespace KLV {

// Installs the provider (connect); RemoveHostFileDialogs puts the cancelling one back.
void InstallHostFileDialogs();
void RemoveHostFileDialogs();

}  // namespace KLV
