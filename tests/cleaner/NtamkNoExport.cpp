// A library named like the form-data library but without its export.
extern "C" __declspec(dllexport) int SomethingElse() { return 42; }
