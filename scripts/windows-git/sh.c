/*
 * A stand-in for sh.exe beside git.exe in the Windows tests: git starts some helpers through
 * "sh -c" (a local clone or push starts "git-upload-pack '<path>'" that way, with $0 and "$@"
 * after the script). This runs one simple command: words in single quotes, double quotes or with
 * backslashes, and "$@". Anything a real shell would be needed for (pipes, redirections,
 * variables, globs, several commands) is refused with exit status 127, so a test never passes by
 * a command that silently did something else.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

struct words {
	wchar_t **items;
	size_t count, capacity;
};

static void push_word(struct words *words, wchar_t *word)
{
	if (words->count == words->capacity) {
		words->capacity = words->capacity ? 2 * words->capacity : 8;
		words->items = realloc(words->items, words->capacity * sizeof(*words->items));
		if (!words->items)
			exit(126);
	}
	words->items[words->count++] = word;
}

static int refuse(const wchar_t *script, const wchar_t *why)
{
	fwprintf(stderr, L"sh: %ls: %ls\n", why, script);
	return 127;
}

/*
 * Splits the script into words; "$@" becomes the positional arguments. Returns a reason when the
 * script needs more than this stand-in offers, NULL otherwise.
 */
static const wchar_t *split(const wchar_t *script, wchar_t **positional, int positional_count,
			 struct words *out)
{
	size_t length = wcslen(script);
	const wchar_t *p = script;

	for (;;) {
		while (*p == L' ' || *p == L'\t' || *p == L'\n')
			p++;
		if (!*p)
			return NULL;
		if (wcsncmp(p, L"\"$@\"", 4) == 0 &&
		    (p[4] == 0 || p[4] == L' ' || p[4] == L'\t' || p[4] == L'\n')) {
			for (int i = 0; i < positional_count; i++)
				push_word(out, positional[i]);
			p += 4;
			continue;
		}
		wchar_t *word = calloc(length + 1, sizeof(wchar_t));
		size_t n = 0;
		if (!word)
			exit(126);
		while (*p && *p != L' ' && *p != L'\t' && *p != L'\n') {
			if (*p == L'\'') {
				const wchar_t *end = wcschr(p + 1, L'\'');
				if (!end)
					return L"unterminated quote";
				for (p++; p < end; p++)
					word[n++] = *p;
				p++;
			} else if (*p == L'"') {
				for (p++; *p != L'"'; p++) {
					if (!*p)
						return L"unterminated quote";
					if (*p == L'$' || *p == L'`')
						return L"expansions are not supported";
					if (*p == L'\\' && (p[1] == L'"' || p[1] == L'\\' || p[1] == L'$' || p[1] == L'`'))
						p++;
					word[n++] = *p;
				}
				p++;
			} else if (*p == L'\\') {
				if (!p[1])
					return L"a backslash ends the script";
				word[n++] = p[1];
				p += 2;
			} else if (wcschr(L"|&;<>()$`*?[]#~{}", *p)) {
				return L"only one simple command is supported";
			} else if (*p == L'=' && out->count == 0) {
				return L"variable assignments are not supported";
			} else {
				word[n++] = *p++;
			}
		}
		push_word(out, word);
	}
}

/* One argument as the C runtime's command-line parser reads it back. */
static void append_quoted(wchar_t *line, size_t *n, const wchar_t *arg)
{
	if (*arg && !wcspbrk(arg, L" \t\n\v\"")) {
		for (; *arg; arg++)
			line[(*n)++] = *arg;
		return;
	}
	line[(*n)++] = L'"';
	for (;;) {
		size_t backslashes = 0;
		while (*arg == L'\\') {
			backslashes++;
			arg++;
		}
		if (!*arg) {
			for (size_t i = 0; i < 2 * backslashes; i++)
				line[(*n)++] = L'\\';
			break;
		}
		if (*arg == L'"') {
			for (size_t i = 0; i < 2 * backslashes + 1; i++)
				line[(*n)++] = L'\\';
		} else {
			for (size_t i = 0; i < backslashes; i++)
				line[(*n)++] = L'\\';
		}
		line[(*n)++] = *arg++;
	}
	line[(*n)++] = L'"';
}

int wmain(int argc, wchar_t **argv)
{
	if (argc < 3 || wcscmp(argv[1], L"-c") != 0) {
		fwprintf(stderr, L"sh: only \"sh -c <command> [$0 [arguments...]]\" is supported\n");
		return 127;
	}
	const wchar_t *script = argv[2];
	/* argv[3] is $0; what follows is "$@". */
	wchar_t **positional = argc > 4 ? argv + 4 : NULL;
	int positional_count = argc > 4 ? argc - 4 : 0;

	struct words words = { 0 };
	const wchar_t *why = split(script, positional, positional_count, &words);
	if (why)
		return refuse(script, why);
	if (words.count == 0)
		return 0;

	size_t size = 1;
	for (size_t i = 0; i < words.count; i++)
		size += 3 * wcslen(words.items[i]) + 3;
	wchar_t *line = calloc(size, sizeof(wchar_t));
	if (!line)
		return 126;
	size_t n = 0;
	for (size_t i = 0; i < words.count; i++) {
		if (i)
			line[n++] = L' ';
		append_quoted(line, &n, words.items[i]);
	}

	/* CreateProcessW searches this program's folder first (git's own), then PATH, adding .exe. */
	/* The child writes where this one was told to: git's pipes. */
	STARTUPINFOW startup = { .cb = sizeof(startup), .dwFlags = STARTF_USESTDHANDLES };
	HANDLE *std_handles[] = { &startup.hStdInput, &startup.hStdOutput, &startup.hStdError };
	const DWORD std_ids[] = { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE };
	for (int i = 0; i < 3; i++) {
		*std_handles[i] = GetStdHandle(std_ids[i]);
		if (*std_handles[i] && *std_handles[i] != INVALID_HANDLE_VALUE)
			SetHandleInformation(*std_handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
	}
	PROCESS_INFORMATION process;
	if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
		DWORD error = GetLastError();
		if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
			fwprintf(stderr, L"sh: %ls: not found\n", words.items[0]);
			return 127;
		}
		fwprintf(stderr, L"sh: %ls: cannot start (error %lu)\n", words.items[0], error);
		return 126;
	}
	CloseHandle(process.hThread);
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD status = 1;
	GetExitCodeProcess(process.hProcess, &status);
	CloseHandle(process.hProcess);
	return (int)status;
}
