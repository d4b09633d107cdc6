#pragma once

// Makes writes fail past a size, as on a full disk, for as long as it lives.

#include <sys/resource.h>

#include <csignal>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &mSaved) != 0)
            return;
        // The write then fails with EFBIG instead of the signal ending the test.
        mHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = mSaved;
        small.rlim_cur = bytes;
        mActive = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return mActive; }

    void lift()
    {
        if (!mActive)
            return;
        ::setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mHandler);
        mActive = false;
    }

private:
    rlimit mSaved{};
    void (*mHandler)(int) = SIG_DFL;
    bool mActive = false;
};
