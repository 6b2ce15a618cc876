/*
 * Fills a table of libpq function pointers from the shared library at run time. Load opens the
 * library and has Resolve look up one name after another; either step failing leaves a reason in
 * Loaded. LoadLibpq keeps that one outcome, good or bad, and turns it into a pointer or an Error.
 */
#include "journal_pg/libpq.h"

#include <dlfcn.h>

namespace journal_pg {
namespace {

struct Loaded {
    Libpq functions{};
    std::string why;  // empty when every function was found
};

// Writes `why` only on failure, for example "it has no PQprepare".
template <typename Function>
bool Resolve(void* library, const char* name, Function& function, std::string& why) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function) why = std::string("it has no ") + name;
    return function != nullptr;
}

Loaded Load() {
    Loaded loaded;
    // RTLD_LOCAL: its symbols stay out of the way of the program's own.
    void* library = dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Read before any other dl call, which could replace the text.
        const char* error = dlerror();
        loaded.why = std::string("the PostgreSQL client library ") + kLibpqName +
                     " can not be loaded: " + (error ? error : "(no reason given)");
        return loaded;
    }
    Libpq& f = loaded.functions;
    std::string why;
#define KVZ_RESOLVE(name) Resolve(library, #name, f.name, why)
    // The && chain stops at the first missing name, so `why` names that one. A member of Libpq
    // left out here would stay null without an error.
    const bool all = KVZ_RESOLVE(PQclear) && KVZ_RESOLVE(PQcmdStatus) && KVZ_RESOLVE(PQcmdTuples) &&
                     KVZ_RESOLVE(PQconnectPoll) && KVZ_RESOLVE(PQconnectStartParams) &&
                     KVZ_RESOLVE(PQconnectdbParams) && KVZ_RESOLVE(PQconninfoFree) &&
                     KVZ_RESOLVE(PQconninfoParse) && KVZ_RESOLVE(PQerrorMessage) &&
                     KVZ_RESOLVE(PQexec) && KVZ_RESOLVE(PQexecPrepared) && KVZ_RESOLVE(PQfinish) &&
                     KVZ_RESOLVE(PQfreemem) && KVZ_RESOLVE(PQgetResult) &&
                     KVZ_RESOLVE(PQgetvalue) && KVZ_RESOLVE(PQntuples) && KVZ_RESOLVE(PQprepare) &&
                     KVZ_RESOLVE(PQputCopyData) && KVZ_RESOLVE(PQputCopyEnd) &&
                     KVZ_RESOLVE(PQresStatus) && KVZ_RESOLVE(PQresultErrorField) &&
                     KVZ_RESOLVE(PQresultStatus) && KVZ_RESOLVE(PQsetNoticeProcessor) &&
                     KVZ_RESOLVE(PQsocket) && KVZ_RESOLVE(PQstatus);
#undef KVZ_RESOLVE
    if (!all) {
        loaded.why =
            std::string("the PostgreSQL client library ") + kLibpqName + " can not be used: " + why;
        // Pointers resolved so far now dangle; the non-empty `why` keeps LoadLibpq from handing
        // them out.
        dlclose(library);
    }
    return loaded;
}

}  // namespace

base::Result<const Libpq*> LoadLibpq() {
    // A failure is kept too: later calls return the same Error without trying again.
    static const Loaded loaded = Load();  // once, whichever thread sends first
    if (!loaded.why.empty()) return base::Error{base::ErrorKind::kCannotOpen, {}, 0, loaded.why};
    return &loaded.functions;
}

}  // namespace journal_pg
