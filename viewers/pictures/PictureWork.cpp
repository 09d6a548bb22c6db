#include "viewers/pictures/PictureWork.h"

#include "viewers/pictures/DecodeCancel.h"
#include "viewers/pictures/ImageLoader.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace vexlo::ui {

namespace {

// What the window waits for in silence before it shows that it waits.
constexpr int kQuietWaitMs = 40;

QThreadPool& PicturePool() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(1, std::min(2, QThread::idealThreadCount() / 2)));
        return true;
    }();
    (void)sized;
    return pool;
}

}  // namespace

struct TPictureJob {
    std::atomic<bool> cancel{false};
    std::mutex lock;
    bool done = false;
    QImage image;
    QString error;
};

namespace {

// Runs `work` for `job` on the pictures' threads; the job keeps what it made unless cancelled.
void RunOnPool(const std::shared_ptr<TPictureJob>& job, TPictureWork::Work work) {
    PicturePool().start([job, work = std::move(work)] {
        QImage img;
        QString error;
        if (!job->cancel.load()) {
            const TDecodeCancelScope scope(&job->cancel);
            try {
                img = work(&error);
            } catch (...) {
                img = QImage();
            }
        }
        {
            const std::lock_guard<std::mutex> hold(job->lock);
            if (!job->cancel.load()) {
                job->image = std::move(img);
                job->error = std::move(error);
            }
            job->done = true;
        }
    });
}

}  // namespace

TPictureWork::TPictureWork(QObject* parent) : QObject(parent) {
    poll_.setInterval(15);
    connect(&poll_, &QTimer::timeout, this, &TPictureWork::Take);
}

TPictureWork::~TPictureWork() { Drop(); }

void TPictureWork::Drop() {
    poll_.stop();
    if (job_) job_->cancel.store(true);
    job_.reset();
    done_ = nullptr;
}

void TPictureWork::Start(Work work, Done done) {
    Drop();
    auto job = std::make_shared<TPictureJob>();
    job_ = job;
    done_ = std::move(done);
    RunOnPool(job, std::move(work));
    poll_.start();
}

void TPictureWork::StartDecode(const QString& path, QSize box, Done done) {
    Start([path, box](QString* error) { return LoadImageFile(path, box, error); }, std::move(done));
}

void TPictureWork::Take() {
    if (!job_) {
        poll_.stop();
        return;
    }
    QImage img;
    QString error;
    {
        const std::lock_guard<std::mutex> hold(job_->lock);
        if (!job_->done) return;
        img = std::move(job_->image);
        error = std::move(job_->error);
    }
    job_.reset();
    poll_.stop();
    // The callback may start the next work.
    const Done done = std::exchange(done_, nullptr);
    if (done) done(img, error);
}

bool WaitOffThread(QWidget* parent, std::function<void()> work) {
    struct Job {
        std::atomic<bool> cancel{false};
        QSemaphore finished;
    };
    auto job = std::make_shared<Job>();
    PicturePool().start([job, work = std::move(work)] {
        if (!job->cancel.load()) {
            const TDecodeCancelScope scope(&job->cancel);
            try {
                work();
            } catch (...) {
            }
        }
        job->finished.release();
    });
    if (job->finished.tryAcquire(1, kQuietWaitMs)) return true;
    // Longer work: a box says so, and its Cancel gives the work up.
    QDialog box(parent);
    box.setObjectName(QStringLiteral("PictureWorkWait"));
    box.setWindowTitle(QStringLiteral("Vexlo"));
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    box.setWindowModality(Qt::ApplicationModal);
    auto* column = new QVBoxLayout(&box);
    auto* label = new QLabel(QStringLiteral("Подождите, идёт просмотр..."), &box);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    auto* buttons = new QDialogButtonBox(&box);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Button2"));
    QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);
    column->addWidget(buttons);
    box.setMinimumWidth(std::max(300, label->sizeHint().width() + 48));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &box, [&] {
        if (job->finished.available() > 0) box.accept();
    });
    poll.start(15);
    if (box.exec() == QDialog::Accepted) return true;
    job->cancel.store(true);
    return false;
}

bool WaitForPictureWork(QWidget* parent, const TPictureWork::Work& work, QImage* image, QString* error) {
    // What the work makes; a work given up still running writes into it after this has returned.
    struct Made {
        QImage image;
        QString error;
    };
    auto made = std::make_shared<Made>();
    if (!WaitOffThread(parent, [made, work] { made->image = work(&made->error); })) return false;
    if (image) *image = std::move(made->image);
    if (error) *error = std::move(made->error);
    return true;
}

}  // namespace vexlo::ui
