/*
 * Writes a crash report using only system calls and static buffers: MakeReportFolder makes a
 * unique folder named from the UTC time and the process id, WriteCrashReport then writes
 * report.txt as header text built in CFixedText, the backtrace written straight to the file and a
 * closing line, and last CopyAttachment copies each attached file. The buffers g_text, g_path and
 * g_copyBuffer are shared by these steps, which works only because the steps run one after another
 * and one report is written at a time.
 */
#include "MoxDisplayClient/CrashReportWriter.h"

#include <cerrno>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{

// A text built in a fixed buffer; what does not fit is cut.
class CFixedText
{
public:
    // The buffer belongs to the caller and must hold at least one byte; it is emptied at once, so
    // Text() is always a terminated string.
    CFixedText(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }

    CFixedText& Add(const char* text)
    {
        // Stops one byte short of m_size to keep room for the terminator; with size 4, adding
        // "hello" keeps "hel".
        while (*text != '\0' && m_length + 1 < m_size)
            m_buffer[m_length++] = *text++;
        m_buffer[m_length] = '\0';
        return *this;
    }
    CFixedText& AddChar(char c)
    {
        const char text[2] = {c, '\0'};
        return Add(text);
    }
    // Decimal, at least width digits (zeros in front).
    CFixedText& AddDecimal(std::int64_t value, int width = 1)
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic gives the magnitude even of the most negative int64,
        // which has no positive counterpart.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        // Digits are collected lowest first and emitted in reverse below; the do-while makes zero
        // still yield "0".
        do
        {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        // Zeros pad up to width, capped at 20 so digits stays in bounds; month 3 with width 2
        // gives "03". The sign is written before the zeros.
        while (n < width && n < 20)
            digits[n++] = '0';
        if (negative)
            AddChar('-');
        while (n > 0)
            AddChar(digits[--n]);
        return *this;
    }
    CFixedText& AddHex(std::uint64_t value)
    {
        Add("0x");
        // Always sixteen digits, highest nibble first, so a null address reads 0x0000000000000000.
        for (int shift = 60; shift >= 0; shift -= 4)
            AddChar("0123456789abcdef"[(value >> shift) & 0xF]);
        return *this;
    }

    void Clear()
    {
        m_length = 0;
        m_buffer[0] = '\0';
    }

    const char* Text() const { return m_buffer; }
    size_t Length() const { return m_length; }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_length = 0;
};

// One report is written at a time (the signal handler lets one thread in), so these can be
// static: the alternate signal stacks stay small.
char g_text[8192];
// Room for a folder of kPathSize plus "/report.txt" or an attachment's base name; anything longer
// is cut by CFixedText.
char g_path[CCrashReportSettings::kPathSize + 64];
char g_copyBuffer[16384];

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // A short write is continued from where it stopped; EINTR retries, and a zero or negative
        // result gives up.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day)
{
    // Shifts the count so days run from the 1st of a March, which puts each leap day at the end of
    // its counted year; March to December become month indices 0 to 9, January and February 10 and
    // 11, hence the year + 1 below. Traced for days 0: era 4, dayOfEra 135080, yearOfEra 369,
    // dayOfYear 306, monthIndex 10, so day 1, month 1, year 369 + 1600 + 1 = 1970.
    days += 719468;
    // Rounds toward minus infinity for negative counts, so days before 1970 land in the right
    // 400-year era of 146097 days.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

struct CUtcTime
{
    std::int64_t year;
    int month, day, hour, minute, second;
};

CUtcTime UtcNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // % truncates toward zero, so for times before 1970 the rest is moved into 0..86399 and the
    // day count lowered by one.
    if (rest < 0)
    {
        rest += 86400;
        --days;
    }
    CUtcTime time{};
    CivilFromDays(days, time.year, time.month, time.day);
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.second = static_cast<int>(rest % 60);
    return time;
}

// Returns the part after the last '/', or the whole path when it has none; "/a/b.xml" gives
// "b.xml".
const char* BaseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
    {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

// Copies one attached file into the report folder; a missing file is no failure.
void CopyAttachment(const char* source, const char* folder)
{
    // When the source cannot be opened, nothing is created in the report folder.
    const int in = ::open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return;
    CFixedText target(g_path, sizeof g_path);
    target.Add(folder).Add("/").Add(BaseName(source));
    // O_EXCL refuses an existing file, so of two attachments with the same base name only the
    // first is copied; O_NOFOLLOW will not write through a link.
    const int out = ::open(target.Text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out >= 0)
    {
        for (;;)
        {
            const ssize_t n = ::read(in, g_copyBuffer, sizeof g_copyBuffer);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file, a read error or a failed write each stop the copy; whatever was copied
            // stays.
            if (n <= 0 || !WriteAll(out, g_copyBuffer, static_cast<size_t>(n)))
                break;
        }
        ::fsync(out);
        ::close(out);
    }
    ::close(in);
}

// Makes <reports folder><yyyyMMdd_HHmmss>_<pid>[_n] and leaves its path in folder.
bool MakeReportFolder(const CCrashReportSettings& settings, const CUtcTime& time, CFixedText& folder)
{
    ::mkdir(settings.ReportsFolder, 0755); // normally there already; it may have been removed
    // Up to nine names: the first without suffix, then _2 to _9.
    for (int attempt = 1; attempt <= 9; ++attempt)
    {
        folder.Clear();
        folder.Add(settings.ReportsFolder)
            .AddDecimal(time.year, 4)
            .AddDecimal(time.month, 2)
            .AddDecimal(time.day, 2)
            .AddChar('_')
            .AddDecimal(time.hour, 2)
            .AddDecimal(time.minute, 2)
            .AddDecimal(time.second, 2)
            .AddChar('_')
            .AddDecimal(::getpid());
        if (attempt > 1)
            folder.AddChar('_').AddDecimal(attempt);
        if (::mkdir(folder.Text(), 0755) == 0)
            return true;
        // Only a name clash moves on to the next suffix; any other error, such as a reports folder
        // that could not be made, fails at once.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

void PrepareCrashReportWriter()
{
    void* frames[4];
    ::backtrace(frames, 4);
}

const char* CrashSignalName(int signal)
{
    switch (signal)
    {
    case 0:
        return "none";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "unknown";
    }
}

bool WriteCrashReport(const CCrashReportSettings& settings, int signal, const siginfo_t* info, char* folderOut)
{
    // One reading of the clock serves both the folder name and the Time line, so they agree.
    const CUtcTime time = UtcNow();
    static char folderBuffer[CCrashReportSettings::kPathSize];
    CFixedText folder(folderBuffer, sizeof folderBuffer);
    if (!MakeReportFolder(settings, time, folder))
        return false;
    // The folder is handed out before report.txt is opened, so the caller learns of the folder
    // even when report.txt then fails.
    if (folderOut != nullptr)
    {
        CFixedText out(folderOut, CCrashReportSettings::kPathSize);
        out.Add(folder.Text());
    }

    CFixedText path(g_path, sizeof g_path);
    path.Add(folder.Text()).Add("/report.txt");
    const int fd = ::open(path.Text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;

    // Header lines past 8192 bytes are cut, never spilled.
    CFixedText text(g_text, sizeof g_text);
    text.Add("Crash report\n");
    text.Add("Application: ").Add(settings.Application).Add("\n");
    text.Add("Version: ").Add(settings.Version).Add("\n");
    text.Add("Time: ")
        .AddDecimal(time.year, 4)
        .AddChar('-')
        .AddDecimal(time.month, 2)
        .AddChar('-')
        .AddDecimal(time.day, 2)
        .AddChar('T')
        .AddDecimal(time.hour, 2)
        .AddChar(':')
        .AddDecimal(time.minute, 2)
        .AddChar(':')
        .AddDecimal(time.second, 2)
        .Add("Z\n");
    text.Add("Process: ").AddDecimal(::getpid()).Add("\n");
    text.Add("Thread: ").AddDecimal(static_cast<std::int64_t>(::syscall(SYS_gettid))).Add("\n");
    text.Add("Signal: ").AddDecimal(signal).Add(" (").Add(CrashSignalName(signal)).Add(")\n");
    if (signal == 0)
    {
        text.Add("Reason: report requested\n");
    }
    else if (info != nullptr)
    {
        // si_code and si_addr are read only for a real signal that came with siginfo.
        text.Add("Signal code: ").AddDecimal(info->si_code).Add("\n");
        text.Add("Fault address: ").AddHex(reinterpret_cast<std::uintptr_t>(info->si_addr)).Add("\n");
    }
    text.Add("Minidump type: ").AddDecimal(settings.MinidumpType).Add("\n");
    text.Add("Backtrace:\n");
    // The header must reach the file before backtrace_symbols_fd writes the frames straight to fd,
    // which is why text is flushed here and reused afterwards.
    bool ok = WriteAll(fd, text.Text(), text.Length());

    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    text.Clear();
    text.Add("End of report\n");
    // WriteAll comes first so the closing line is written even after a failed header; ok stays
    // false once any write failed. The frame output is not checked.
    ok = WriteAll(fd, text.Text(), text.Length()) && ok;
    ::fsync(fd);
    ::close(fd);

    // Attachments are copied after report.txt is closed and never change the result.
    for (const char* attached : settings.Attached)
    {
        if (attached[0] != '\0')
            CopyAttachment(attached, folder.Text());
    }
    return ok;
}
