/*
 * Reads Access databases through libmdb and hands their tables out as typed cells. JetFile::open
 * checks the header and length with plain file reads, sets the text conversion, and only then
 * gives the path to libmdb and the handle to an MdbJetFile. That object looks tables up in the
 * catalog loaded at open, and readTable binds a text buffer per field before fetching rows. A cell
 * is built partly from that bound text and partly from libmdb's page buffer, so each row is
 * converted before the next fetch. Unreadable files and missing names end as JetError.
 */
#include "jet/jet_file.h"

#include <QFile>
#include <QFileInfo>

#include <mdbtools.h>

#include <iconv.h>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace blend::jet {

namespace {

// Relies on open having set MDB_ICONV to UTF-8 before libmdb converted the text.
QString fromMdb(const char* text) {
    return QString::fromUtf8(text);
}

// Words for the three types readTable refuses; another type would show its number.
QString typeName(int type) {
    switch (type) {
        case MDB_OLE:
            return QStringLiteral("OLE 对象");
        case MDB_BINARY:
            return QStringLiteral("二进制");
        case MDB_REPID:
            return QStringLiteral("同步复制 ID");
        default:
            return QStringLiteral("类型 %1").arg(type);
    }
}

// The shortest decimal that reads back as the same single: a Single typed as 1.1 stays 1.1, not
// the 1.100000023841858 its bits are as a double.
double singleAsTyped(float value) {
    char text[32];
    // The shortest form of a float is about 15 characters at most, as in -1.17549435e-38, so 32
    // leave room for the terminator, which to_chars does not write itself.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

// Owns the libmdb handle and closes it on destruction; a copy would close it a second time, so
// copying is deleted.
class MdbJetFile : public JetFile {
public:
    MdbJetFile(MdbHandle* mdb, QString path) : mdb_(mdb), path_(std::move(path)) {}
    ~MdbJetFile() override { mdb_close(mdb_); }
    MdbJetFile(const MdbJetFile&) = delete;
    MdbJetFile& operator=(const MdbJetFile&) = delete;

    // Anything but Jet 3 can be called 4 here because open lets only those two version codes
    // through.
    int version() const override { return mdb_->f->jet_version == MDB_VER_JET3 ? 3 : 4; }

    QStringList tableNames() const override {
        QStringList names;
        for (unsigned i = 0; i < mdb_->num_catalog; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
            if (entry->object_type == MDB_TABLE && !mdb_is_system_table(entry))
                names << fromMdb(entry->object_name);
        }
        return names;
    }

    // The names are copied into QStrings before the definition is freed on return.
    QStringList columnNames(const QString& name) const override {
        Table table(*this, name);
        QStringList names;
        for (unsigned i = 0; i < table.def->num_cols; ++i)
            names << fromMdb(static_cast<MdbColumn*>(g_ptr_array_index(table.def->columns, i))->name);
        return names;
    }

    JetTable readTable(const QString& name, const QStringList& wanted) const override {
        Table table(*this, name);
        JetTable out;
        out.name = fromMdb(table.def->name);
        // These pointers belong to table.def, so they are good only while table lives.
        std::vector<MdbColumn*> columns;
        for (const QString& field : wanted) {
            MdbColumn* found = nullptr;
            for (unsigned i = 0; i < table.def->num_cols && !found; ++i) {
                auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table.def->columns, i));
                if (fromMdb(col->name).compare(field, Qt::CaseInsensitive) == 0)
                    found = col;
            }
            if (!found)
                throw JetError(QStringLiteral("表 %1 缺少字段 %2").arg(out.name, field));
            // Refused while the fields are resolved, before a row is read, so an unsupported type
            // fails even in an empty table.
            switch (found->col_type) {
                case MDB_OLE:
                case MDB_BINARY:
                case MDB_REPID:
                    throw JetError(QStringLiteral("表 %1 的字段 %2 是%3，不能导入")
                                       .arg(out.name, fromMdb(found->name), typeName(found->col_type)));
                default:
                    break;
            }
            columns.push_back(found);
            out.columns << fromMdb(found->name);
        }

        // libmdb keeps the buffer addresses given to mdb_bind_column, so both vectors get their
        // full size here and must not be resized while rows are fetched.
        std::vector<std::vector<char>> bound(columns.size(), std::vector<char>(MDB_BIND_SIZE));
        std::vector<int> lengths(columns.size());
        mdb_rewind_table(table.def);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // libmdb numbers columns from 1: the field at index 2 is bound as column 3.
            const int number = static_cast<int>(g_ptr_array_index_of(table.def->columns, columns[i])) + 1;
            mdb_bind_column(table.def, number, bound[i].data(), &lengths[i]);
        }
        while (mdb_fetch_row(table.def)) {
            std::vector<JetCell> row(columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // The field's place and length are set by each fetch, so the check is made per row
                // and must come before cell() reads the page. The row number in the message counts
                // from 1, as the current row is not yet in out.rows.
                if (!wholeField(*columns[i]))
                    throw JetError(QStringLiteral("表 %1 第 %2 行的字段 %3 只有 %4 个字节，容不下它的类型：文件已损坏")
                                       .arg(out.name)
                                       .arg(out.rows.size() + 1)
                                       .arg(fromMdb(columns[i]->name))
                                       .arg(columns[i]->cur_value_len));
                row[i] = cell(*columns[i], bound[i].data(), lengths[i]);
            }
            out.rows.push_back(std::move(row));
        }
        // The definition counts the rows; fewer read means pages are missing or damaged.
        if (out.rows.size() != table.def->num_rows)
            throw JetError(QStringLiteral("表 %1 应有 %2 行，只读到 %3 行：文件不完整或已损坏")
                               .arg(out.name)
                               .arg(table.def->num_rows)
                               .arg(out.rows.size()));
        return out;
    }

private:
    // A table definition held for one call, with its columns loaded once the constructor returns.
    // Names match without regard to case, and system tables are found too, though tableNames
    // leaves them out.
    struct Table {
        Table(const MdbJetFile& file, const QString& name) {
            for (unsigned i = 0; i < file.mdb_->num_catalog && !def; ++i) {
                auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(file.mdb_->catalog, i));
                if (entry->object_type == MDB_TABLE &&
                    fromMdb(entry->object_name).compare(name, Qt::CaseInsensitive) == 0) {
                    def = mdb_read_table(entry);
                    if (!def)
                        throw JetError(QStringLiteral("表 %1 的定义无法读取：文件已损坏").arg(name));
                }
            }
            if (!def)
                throw JetError(QStringLiteral("缺少表 %1").arg(name));
            if (!mdb_read_columns(def)) {
                // A constructor that throws gets no destructor call, so the definition is freed by
                // hand.
                mdb_free_tabledef(def);
                throw JetError(QStringLiteral("表 %1 的字段无法读取：文件已损坏").arg(name));
            }
        }
        ~Table() { mdb_free_tabledef(def); }
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;
        MdbTableDef* def = nullptr;
    };

    // A missing item also gives 0, but readTable passes only pointers taken from this same array.
    static guint g_ptr_array_index_of(GPtrArray* array, gpointer item) {
        for (guint i = 0; i < array->len; ++i)
            if (g_ptr_array_index(array, i) == item)
                return i;
        return 0;
    }

    // A fixed field read by its type's own size: libmdb reads a Double's 8 bytes wherever the
    // definition put a shorter field, past the row and past the page.
    bool wholeField(const MdbColumn& col) const {
        // A boolean has no bytes in the row, and a null or empty field has none to measure.
        if (col.col_type == MDB_BOOL || col.cur_value_len <= 0)
            return true;
        int size = 0;
        switch (col.col_type) {
            case MDB_BYTE:
                size = 1;
                break;
            case MDB_INT:
                size = 2;
                break;
            case MDB_LONGINT:
            case MDB_FLOAT:
            case MDB_COMPLEX:
                size = 4;
                break;
            case MDB_MONEY:
            case MDB_DOUBLE:
            case MDB_DATETIME:
            case 0x13:
                size = 8;
                break;
            // Types without a size listed above, such as text, are not checked.
            default:
                return true;
        }
        // The field must hold the whole type and end within the page: a Double given 4 bytes
        // fails, and so does one starting at 4090 of a 4096-byte page, as it would end at 4098.
        return col.cur_value_len >= size && col.cur_value_start >= 0 &&
               static_cast<long>(col.cur_value_start) + size <= static_cast<long>(mdb_->fmt->pg_size);
    }

    // Call it only after wholeField has passed, and before the next fetch replaces the bound text
    // and the page.
    JetCell cell(const MdbColumn& col, const char* text, int length) const {
        JetCell c;
        if (col.col_type == MDB_BOOL) {  // kept in the null mask: never null
            c.kind = JetCell::Kind::Integer;
            c.integer = std::strtoll(text, nullptr, 10) != 0 ? 1 : 0;
            return c;
        }
        // The cell stays Kind::Null, so an empty text and a null come out alike.
        if (length <= 0 || col.cur_value_len <= 0)
            return c;
        switch (col.col_type) {
            case MDB_BYTE:
            case MDB_INT:
            case MDB_LONGINT:
            case MDB_COMPLEX:
            case 0x13:  // 64-bit integer
                c.kind = JetCell::Kind::Integer;
                c.integer = std::strtoll(text, nullptr, 10);
                break;
            case MDB_FLOAT:
                c.kind = JetCell::Kind::Real;
                // Taken from the page, not the bound text, so no digits are lost before
                // singleAsTyped picks the shortest form.
                c.real = singleAsTyped(mdb_get_single(mdb_->pg_buf, col.cur_value_start));
                break;
            case MDB_DOUBLE:  // the stored bits, not libmdb's 16-digit text
                c.kind = JetCell::Kind::Real;
                c.real = mdb_get_double(mdb_->pg_buf, col.cur_value_start);
                break;
            case MDB_DATETIME:
                c.kind = JetCell::Kind::DateTime;
                // The day count is kept as stored: 1.5 is noon on 1899-12-31.
                c.real = mdb_get_double(mdb_->pg_buf, col.cur_value_start);
                break;
            case MDB_MONEY:
            case MDB_NUMERIC:  // libmdb writes both as exact decimals
                c.kind = JetCell::Kind::Decimal;
                c.text = fromMdb(text);
                break;
            default:
                c.kind = JetCell::Kind::Text;
                c.text = fromMdb(text);
                break;
        }
        return c;
    }

    MdbHandle* mdb_;
    QString path_;
};

}  // namespace

std::unique_ptr<JetFile> JetFile::open(const QString& path, int jet3CodePage) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw JetError(QStringLiteral("不能打开 %1：%2").arg(path, file.errorString()));
    // 24 bytes cover the signature at offsets 4 to 18 and the version code at 0x14.
    const QByteArray head = file.read(0x18);
    if (head.size() < 0x18 || head.mid(4, 15) != QByteArrayLiteral("Standard Jet DB"))
        throw JetError(QStringLiteral("%1 不是 Jet（Access 97/2000）数据库文件").arg(path));
    const int code = static_cast<unsigned char>(head[0x14]);
    if (code != MDB_VER_JET3 && code != MDB_VER_JET4)
        throw JetError(QStringLiteral("%1 的格式版本 %2 不是 Jet 3 或 Jet 4").arg(path).arg(code));
    // Jet files are whole pages; a cut-off copy is caught here before any table is read.
    const qint64 page = code == MDB_VER_JET3 ? 2048 : 4096;
    // A Jet 4 file needs at least 12288 bytes; 14000 is refused too, being 1712 past the third
    // page.
    if (file.size() % page != 0 || file.size() < 3 * page)
        throw JetError(QStringLiteral("%1 的长度（%2 字节）不是整页：文件不完整").arg(path).arg(file.size()));
    file.close();

    // libmdb takes the Jet 3 code page from the environment when it opens the file.
    const QByteArray charset = "CP" + QByteArray::number(jet3CodePage);
    // Opened only to learn whether the code page is known, so an unknown one is reported by number
    // before libmdb is involved. It is probed for Jet 4 files as well.
    const iconv_t probe = iconv_open("UTF-8", charset.constData());
    if (probe == reinterpret_cast<iconv_t>(-1))
        throw JetError(QStringLiteral("本系统不能转换代码页 %1").arg(jet3CodePage));
    iconv_close(probe);
    ::setenv("MDB_JET3_CHARSET", charset.constData(), 1);
    ::setenv("MDB_ICONV", "UTF-8", 1);

    // Must follow the setenv calls. Those variables belong to the whole process, so each open
    // overwrites what the last one set.
    MdbHandle* mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!mdb)
        throw JetError(QStringLiteral("%1 无法作为 Jet 数据库打开：文件已损坏").arg(path));
    // From here the object owns the handle, so the throw below closes it too.
    auto out = std::make_unique<MdbJetFile>(mdb, path);
    // Fills the catalog that tableNames and Table search; without it no table would be found.
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        throw JetError(QStringLiteral("%1 的目录（MSysObjects）无法读取：文件已损坏").arg(path));
    return out;
}

}  // namespace blend::jet
