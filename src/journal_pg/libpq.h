#pragma once
// libpq, loaded when the journal is first sent rather than when a program starts:
// a program that sends nothing never maps the database client (with its Kerberos,
// LDAP and TLS libraries). The functions are resolved by name from libpq.so.5;
// the types and constants are libpq-fe.h's own.
#include <libpq-fe.h>

#include <string>

#include "base/result.h"

namespace journal_pg {

struct Libpq {
    decltype(&::PQclear) PQclear;
    decltype(&::PQcmdStatus) PQcmdStatus;
    decltype(&::PQcmdTuples) PQcmdTuples;
    decltype(&::PQconnectPoll) PQconnectPoll;
    decltype(&::PQconnectStartParams) PQconnectStartParams;
    decltype(&::PQconnectdbParams) PQconnectdbParams;
    decltype(&::PQconninfoFree) PQconninfoFree;
    decltype(&::PQconninfoParse) PQconninfoParse;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQexec) PQexec;
    decltype(&::PQexecPrepared) PQexecPrepared;
    decltype(&::PQfinish) PQfinish;
    decltype(&::PQfreemem) PQfreemem;
    decltype(&::PQgetResult) PQgetResult;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQprepare) PQprepare;
    decltype(&::PQputCopyData) PQputCopyData;
    decltype(&::PQputCopyEnd) PQputCopyEnd;
    decltype(&::PQresStatus) PQresStatus;
    decltype(&::PQresultErrorField) PQresultErrorField;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
    decltype(&::PQsocket) PQsocket;
    decltype(&::PQstatus) PQstatus;
};

// The library's soname, the one the build's libpq-fe.h belongs to.
inline constexpr const char* kLibpqName = "libpq.so.5";

// libpq's functions, loaded on the first call (once per process; never unloaded);
// an Error saying why ("the PostgreSQL client library libpq.so.5 can not be
// loaded: ...") when the library or one of its functions is missing.
base::Result<const Libpq*> LoadLibpq();

}  // namespace journal_pg
