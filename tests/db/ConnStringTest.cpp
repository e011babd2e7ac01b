// The connection-string parsing and the OLE DB -> FreeTDS ODBC translation (pure).
#include <gtest/gtest.h>

#include "db/ConnBuild.h"
#include "db/Db.h"

using namespace qv::db;

namespace {

struct Case {
  const char* in;
  TBackend backend;
  const char* native;
};

TEST(ConnString, BackendChoiceAndTranslation) {
  const Case cases[] = {
      // The four shapes with SQL logins, as GetConnectionString builds them
      {"Provider=SQLOLEDB.1;Persist Security Info=False;Initial Catalog=vqerp;User ID=sa;Password=pw;Data "
       "Source=10.0.0.5,1500",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=10.0.0.5;Port=1500;Database=vqerp;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset="
       "UTF-8"},
      {"Provider=SQLOLEDB.1;Persist Security Info=False;Initial Catalog=vqerp;User ID=sa;Password=pw;Data "
       "Source=dbhost",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=dbhost;Port=1433;Database=vqerp;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset="
       "UTF-8"},
      // empty user and password (a missing datalink.ini)
      {"Provider=SQLOLEDB.1;Persist Security Info=False;Initial Catalog=vqerp;User ID=;Password=;Data "
       "Source=",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=;Port=1433;Database=vqerp;UID=;PWD=;TDS_Version=7.4;ClientCharset=UTF-8"},
      // a named instance: FreeTDS asks the SQL Server Browser
      {"Provider=SQLOLEDB.1;Initial Catalog=db;User ID=u;Password=p;Data Source=srv\\SQLEXPRESS",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=srv\\SQLEXPRESS;Database=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
      // instance and port: the port wins
      {"Provider=SQLOLEDB;Initial Catalog=db;User ID=u;Password=p;Data Source=srv\\SQLEXPRESS,1444",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=srv;Port=1444;Database=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
      // (local), tcp: prefix, blanks in keys and values, letter case of keys
      {"provider=sqloledb.1; data source = tcp:(local) , 1433 ; initial  catalog=db;user id=u;PASSWORD=p",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=localhost;Port=1433;Database=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-"
       "8"},
      // a password with ';' and '}' quoted in the input, brace-quoted in the output
      {"Provider=SQLOLEDB.1;Initial Catalog=db;User ID=u;Password=\"a;b}c\";Data Source=h", TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD={a;b}}c};TDS_Version=7.4;ClientCharset=UTF-"
       "8"},
      // Integrated Security=False is just a SQL login
      {"Provider=SQLOLEDB.1;Integrated Security=False;Initial Catalog=db;User ID=u;Password=p;Data Source=h",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
      // Encryption: "False" is the OLE DB default (the login only) and stays FreeTDS's default
      // (request); only a demand for more becomes "require"
      {"Provider=SQLOLEDB.1;Initial Catalog=db;User ID=u;Password=p;Data Source=h;Encrypt=False",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB.1;Initial Catalog=db;User ID=u;Password=p;Data Source=h;Use Encryption for "
       "Data=False",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB.1;Initial Catalog=db;User ID=u;Password=p;Data Source=h;Use Encryption for "
       "Data=True",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD=p;Encryption=require;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      {"Provider=MSOLEDBSQL;Initial Catalog=db;User ID=u;Password=p;Data Source=h;Encrypt=Mandatory",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD=p;Encryption=require;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      // a session language only when the string names one (else the login's default)
      {"Provider=SQLOLEDB.1;Initial Catalog=db;User ID=u;Password=p;Data Source=h;Current "
       "Language=us_english",
       TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;Database=db;UID=u;PWD=p;Language=us_english;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      // ODBC strings pass unchanged
      {"Driver=FreeTDS;Server=h;Port=1433;UID=u;PWD=p;Database=db;TDS_Version=7.4", TBackend::ODBC,
       "Driver=FreeTDS;Server=h;Port=1433;UID=u;PWD=p;Database=db;TDS_Version=7.4"},
      {"DRIVER={ODBC Driver 18 for SQL Server};Server=h", TBackend::ODBC,
       "DRIVER={ODBC Driver 18 for SQL Server};Server=h"},
      // PostgreSQL
      {"postgresql://u:p@localhost:5433/demo", TBackend::PostgreSQL, "postgresql://u:p@localhost:5433/demo"},
      {"postgres:///demo?host=/tmp/x", TBackend::PostgreSQL, "postgres:///demo?host=/tmp/x"},
      {"host=/tmp/qv-pg.1 dbname=demo user=postgres", TBackend::PostgreSQL,
       "host=/tmp/qv-pg.1 dbname=demo user=postgres"},
      {"Provider=PostgreSQL;Data Source=db1,5433;Initial Catalog=demo;User ID=quorvex;Password=it's",
       TBackend::PostgreSQL, "host=db1 port=5433 dbname=demo user=quorvex password='it\\'s'"},
      {"Provider=PostgreSQL.1;Host=/run/postgresql;Database=demo;sslmode=disable", TBackend::PostgreSQL,
       "host=/run/postgresql dbname=demo sslmode=disable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    TConnTarget t = ParseConnectionString(c.in);
    EXPECT_EQ(t.Backend, c.backend);
    EXPECT_EQ(t.Native, c.native);
  }
}

TEST(ConnString, TranslateIsThePureOleDbStep) {
  EXPECT_EQ(
      TranslateOleDbToOdbc("Provider=SQLOLEDB.1;Data Source=a,1;Initial Catalog=b;User ID=c;Password=d"),
      "Driver=FreeTDS;Server=a;Port=1;Database=b;UID=c;PWD=d;TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(ConnString, TimeoutGoesIntoLibpqStrings) {
  EXPECT_EQ(ParseConnectionString("host=/tmp/x dbname=demo", 5).Native,
            "host=/tmp/x dbname=demo connect_timeout=5");
  EXPECT_EQ(ParseConnectionString("postgresql:///demo", 5).Native, "postgresql:///demo?connect_timeout=5");
  EXPECT_EQ(ParseConnectionString("postgresql:///demo?host=/tmp", 1).Native,
            "postgresql:///demo?host=/tmp&connect_timeout=1");
  EXPECT_EQ(ParseConnectionString("Provider=PostgreSQL;Host=h", 3).Native, "host=h connect_timeout=3");
  // ODBC: the login time-out is a connection attribute, not part of the string
  EXPECT_EQ(ParseConnectionString("Driver=FreeTDS;Server=h", 3).Native, "Driver=FreeTDS;Server=h");
}

TEST(ConnString, IntegratedSecurityIsRefusedClearly) {
  for (const char* s : {"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial "
                        "Catalog=vqerp;Data Source=h,1433",
                        "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial "
                        "Catalog=vqerp;Data Source=h",
                        "Provider=SQLOLEDB;Trusted_Connection=yes;Data Source=h"}) {
    SCOPED_TRACE(s);
    try {
      ParseConnectionString(s);
      FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Unsupported);
      EXPECT_NE(std::string(e.what()).find("not supported on Linux"), std::string::npos) << e.what();
    }
  }
}

TEST(ConnString, UnusableStrings) {
  EXPECT_THROW(ParseConnectionString(""), EDatabaseError);
  EXPECT_THROW(ParseConnectionString("   "), EDatabaseError);
  EXPECT_THROW(ParseConnectionString("Provider=MSDAORA;Data Source=x"), EDatabaseError);  // Oracle
  EXPECT_THROW(ParseConnectionString("Data Source=x;User ID=u"), EDatabaseError);         // no provider
  EXPECT_THROW(ParseConnectionString("Provider=SQLOLEDB;Data Source=np:\\\\h\\pipe\\sql\\query"),
               EDatabaseError);
  EXPECT_THROW(ParseConnectionString("Provider=SQLOLEDB;Password=\"open"), EDatabaseError);
}

TEST(ConnString, Split) {
  auto kv = SplitConnectionString("a=1; b = two words ;c='x;y';d={p}}q};;e=");
  ASSERT_EQ(kv.size(), 5u);
  EXPECT_EQ(kv[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(kv[1], (std::pair<std::string, std::string>{"b", "two words"}));
  EXPECT_EQ(kv[2], (std::pair<std::string, std::string>{"c", "x;y"}));
  EXPECT_EQ(kv[3], (std::pair<std::string, std::string>{"d", "p}q"}));
  EXPECT_EQ(kv[4], (std::pair<std::string, std::string>{"e", ""}));
}

TEST(ConnString, BackendAndFixedTexts) {
  TADOConnection pg("host=/nonexistent dbname=demo");
  EXPECT_EQ(pg.Backend(), TBackend::PostgreSQL);
  EXPECT_NE(ProcListSql(pg).find("pg_proc"), std::string::npos);
  TADOConnection ms("Provider=SQLOLEDB.1;Data Source=h");
  EXPECT_EQ(ms.Backend(), TBackend::ODBC);
  EXPECT_EQ(ProcListSql(ms), "select name from sysobjects where xtype='P' and category='0' order by name");
  EXPECT_EQ(LinkCheckSql(ms), "Select @@CONNECTIONS");
  EXPECT_EQ(LinkCheckSql(TBackend::None), "Select @@CONNECTIONS");
  TADOConnection none("garbage");
  EXPECT_EQ(none.Backend(), TBackend::None);
}

// The described call declares each parameter with the type the catalogue reported: a wrong
// length or a missing OUTPUT makes the server refuse the description.
TEST(ConnString, ResultColumnsStatementDeclaresEveryParameter) {
  using D = TParameterDirection;
  const struct {
    TParameter param;
    int size, scale;
    const char* declared;
  } cases[] = {
      {{"@i", D::pdInput, TFieldType::ftInteger, "int"}, 10, 0, "@i int"},
      {{"@c", D::pdInput, TFieldType::ftString, "varchar"}, 10, 0, "@c varchar(10)"},
      {{"@c", D::pdInput, TFieldType::ftString, "varchar"}, 0, 0, "@c varchar(max)"},
      {{"@c", D::pdInput, TFieldType::ftString, "nvarchar"}, 20, 0, "@c nvarchar(20)"},
      {{"@c", D::pdInput, TFieldType::ftFixedChar, "char"}, 4, 0, "@c char(4)"},
      {{"@n", D::pdInput, TFieldType::ftBCD, "decimal"}, 18, 2, "@n decimal(18,2)"},
      {{"@n", D::pdInput, TFieldType::ftBCD, "numeric"}, 9, 0, "@n numeric(9,0)"},
      {{"@m", D::pdInput, TFieldType::ftCurrency, "money"}, 19, 4, "@m money"},  // no precision of its own
      {{"@t", D::pdInput, TFieldType::ftDateTime, "datetime"}, 23, 3, "@t datetime"},
      {{"@o", D::pdInputOutput, TFieldType::ftInteger, "int"}, 10, 0, "@o int OUTPUT"},
      {{"@o", D::pdOutput, TFieldType::ftString, "varchar"}, 100, 0, "@o varchar(100) OUTPUT"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.declared);
    TParameter p = k.param;
    p.SetNative(0, k.size, k.scale);
    const bool out = std::string(k.declared).ends_with("OUTPUT");
    const std::string name = p.Name();
    EXPECT_EQ(ResultColumnsSql(TBackend::ODBC, "P", {p}), "exec sp_describe_first_result_set N'EXEC [P] " +
                                                              name + " = " + name + (out ? " OUTPUT" : "") +
                                                              "', N'" + k.declared + "'");
  }
  // the return value is no argument; a schema-qualified name is bracketed part by part
  const std::vector<TParameter> params = {{"@RETURN_VALUE", D::pdReturnValue, TFieldType::ftInteger, "int"},
                                          {"@i", D::pdInput, TFieldType::ftInteger, "int"}};
  EXPECT_EQ(ResultColumnsSql(TBackend::ODBC, "dbo.P", params),
            "exec sp_describe_first_result_set N'EXEC [dbo].[P] @i = @i', N'@i int'");
  EXPECT_EQ(ResultColumnsSql(TBackend::ODBC, "P", {}), "exec sp_describe_first_result_set N'EXEC [P]', NULL");
  // PostgreSQL procedures hand their rows over through a cursor: nothing to ask
  EXPECT_EQ(ResultColumnsSql(TBackend::PostgreSQL, "P", params), "");
}

// The installer reaches the maintenance database of the server a shop's string names.
TEST(ConnString, PostgresWithAnotherDatabase) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"host=/tmp/qv pg dbname=demo user=postgres", nullptr},  // unquoted blank: libpq refuses it
      {"host='/tmp/qv pg' dbname=demo user=postgres",
       "postgresql:///postgres?user=postgres&host=%2Ftmp%2Fqv%20pg"},
      {"postgresql://shop:s%3Bcret@db.example:5433/vqcydata?sslmode=require",
       "postgresql:///postgres?user=shop&password=s%3Bcret&host=db.example&port=5433&sslmode=require"},
      {"postgresql:///demo?host=/run/pg", "postgresql:///postgres?host=%2Frun%2Fpg"},
      {"Provider=PostgreSQL;Data Source=10.0.0.7,5432;Initial Catalog=vqcydata;User ID=qv;Password=a b",
       "postgresql:///postgres?user=qv&password=a%20b&host=10.0.0.7&port=5432"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (!c.out) {
      EXPECT_THROW(PostgresWithDatabase(c.in, "postgres"), EDatabaseError);
      continue;
    }
    const std::string out = PostgresWithDatabase(c.in, "postgres");
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(ParseConnectionString(out).Backend, TBackend::PostgreSQL);
  }
  EXPECT_EQ(PostgresWithDatabase("host=/tmp dbname=a", "Order Now"), "postgresql:///Order%20Now?host=%2Ftmp");
  EXPECT_THROW(PostgresWithDatabase("Provider=SQLOLEDB.1;Data Source=x;Initial Catalog=y", "master"),
               EDatabaseError);
}

}  // namespace
