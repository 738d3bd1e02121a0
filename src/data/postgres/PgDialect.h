// The vote database's statements are written once, in SQLite's dialect;
// this turns one of them into the statement PostgreSQL runs for it. It
// covers what the data layer writes, not SQL at large:
//  - ?N becomes $N, a bare ? the next number; a statement using both forms
//    throws ESqliteException (SQLite would number them otherwise);
//  - "text" is a string (SQLite reads an unknown double-quoted name as one,
//    and the layer quotes no names that way); [Name] is a name;
//  - names fold to lower case as PostgreSQL's own do, and the reserved word
//    user (the table User) is quoted;
//  - ifnull becomes coalesce; like becomes ilike (SQLite's like ignores
//    ASCII case);
//  - insert or ignore becomes insert ... on conflict do nothing.
// julianday, datetime and date stay calls: the PostgreSQL schema defines
// them (PgSchema.h). Text inside '...' is never changed.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

std::string ToPostgresSql(std::string_view sqliteSql);

}  // namespace quorin
