// The update check against the maker's download server: the channel's manifest names the newest
// version, its installer's address and the installer's SHA-256 digest. A newer version is offered
// in a message box; on Yes the installer is downloaded into a private folder, its digest checked
// against the manifest's and, when it matches, opened through the shell.
//
// The installer's integrity rests on the manifest's digest, which comes from the same server as
// the installer: it guards against a damaged download, not against a server that was taken over.
#pragma once

#include <string>

namespace KLV {

// The four values of a channel's manifest; an empty text means the manifest did not publish that
// value (or could not be fetched). The hash is normalised: prefix up to a colon dropped, no
// white space, lower case.
struct UpdateManifest {
    std::string version;
    std::string url;
    std::string channel;
    std::string hash;
};

// The download server, without the path (a build-time constant; empty in the test build of the
// library, which then checks nothing until a test names a server, for instance a file:// folder).
const std::string& UpdateServer();
void SetUpdateServer(std::string server);
// The server + "/public/LumenoLauncher/Kelvane2/".
std::string UpdateFolder();

// Checks the channel preference's manifests (lower-cased "beta": stable and beta; anything else:
// stable) and offers a version newer than the running one. True when one was offered, whatever the
// user answered and however the download ended. Fetching the manifests takes at most a few seconds
// in all; without a server or a network the answer is false, without any message.
bool CheckForUpdates(std::string channelPreference);
UpdateManifest FetchUpdateManifest(const std::string& channel);
// The text between the two double quotes that follow the first colon after the quoted key;
// empty when the key, the colon or the quotes are missing.
std::string FindManifestValue(const std::string& text, const std::string& key);
// Dotted integers compared component by component, a missing component counting as 0: -1, 0 or
// 1. A text with a component that is not a number (no digits, or too large) compares equal to
// every version, so it is never taken for a newer one.
int CompareVersions(const std::string& a, const std::string& b);
// The file's SHA-256 as 64 lower-case hexadecimal digits; false when the file cannot be read.
bool ComputeFileSha256(const std::string& path, std::string& hex);

}  // namespace KLV
