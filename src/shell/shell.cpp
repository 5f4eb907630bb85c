// The GTK + WebKitGTK shell (being built).
namespace tav {}
