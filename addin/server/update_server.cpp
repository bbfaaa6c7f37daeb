// The download server of the update check, fixed when the library is built: the product names the
// maker's HTTPS server; the test build names none (tests point it at a folder of their own).
namespace KLV {

const char* BuiltInUpdateServer() { return KLV_UPDATE_SERVER; }

}  // namespace KLV
