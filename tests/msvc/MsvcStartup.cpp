// The entry point of the Microsoft-ABI test clients, where a Visual C++
// program has its runtime's: the command line from msvcrt.dll, main, and
// msvcrt's exit (which ends the process after its own clean-up).

extern "C" {
struct TStartupInfo
{
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int wildcards,
                                                TStartupInfo* startup);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);

// Marks a program that uses floating point (the compiler asks for it).
int _fltused = 0;
}

int main(int argc, char** argv);

extern "C" void __cdecl mainCRTStartup()
{
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    TStartupInfo startup = {0};
    if (__getmainargs(&argc, &argv, &environment, 0, &startup) != 0)
        exit(255);
    exit(main(argc, argv));
}
