// A DLL that the lifecycle tests load from an older version's folder under a name that is not
// .dll, as Python loads an extension module (.pyd).
extern "C" __declspec(dllexport) int lifecycle_module_answer() { return 42; }
