#pragma once

#include "CategorySelectRow.h"
#include "HistoryCatgoryDD.h"
#include "Model/CateogryService.h"
#include "View/DestinationView.h"
#include "View/MyQLPreviewView.h"
#include "View/PreviewPanel.h"
#include "platform/FileCopy.h"
#include "platform/PdfDocument.h"
#include "platform/Url.h"

#include <QImage>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class SplitView;
namespace platform {
class ImageView;
class PopUpButton;
class ProgressIndicator;
class TableView;
} // namespace platform
namespace Ui {
class ViewController;
}

// The main window's controller: the drop intake, the compression job, the history pane, the record
// display and the file actions. Its view is the main window's content.
class ViewController : public QWidget,
                       public DestinationViewDelegate,
                       public CategorySelectRow,
                       public PreviewPanelDataSource {
    Q_OBJECT

  public:
    // The storyboard's initialiser (the scene is built by the window definitions).
    explicit ViewController(QWidget* parent = nullptr);
    ViewController(const QString& nibName, QWidget* parent);
    ~ViewController() override;

    // Outlets, connected by the window definitions.
    QPointer<SplitView> splitView;
    QPointer<DestinationView> destinationView;
    QPointer<QLabel> topTitle;
    QPointer<QWidget> topCustomView;
    QPointer<QWidget> bottomCustomView;
    QPointer<platform::PopUpButton> sortByBtn;
    QPointer<QPushButton> previewBtn;
    QPointer<QPushButton> saveasBtn;
    QPointer<QPushButton> saveBtn;
    QPointer<QWidget> middleCustomView;
    QPointer<QWidget> middleLeftCustomView;
    QPointer<QWidget> middleRightCustomView;
    QPointer<platform::ImageView> pdfImageView;
    QPointer<platform::ImageView> imageViews;
    QPointer<QLabel> originalTextField;
    QPointer<QLabel> afterSizeTextField;
    QPointer<platform::ImageView> emptyImageView;
    QPointer<QLabel> emptyTextField;
    QPointer<QWidget> categoryScrollView;
    QPointer<platform::TableView> categoryTableView;
    QPointer<QLabel> reduceTextField;
    QPointer<QLabel> reducePercentTextField;
    QPointer<QLabel> reduceFailTextField;
    QPointer<QWidget> progressView;
    QPointer<QLabel> progressDescLabel;
    QPointer<platform::ProgressIndicator> progressIndicator;
    QPointer<QPushButton> moreToolkitBtn;
    QPointer<QLabel> filterTextField;

    // Stored state.
    std::unique_ptr<HistoryCatgoryDD> categoryDD;
    std::unique_ptr<CateogryService> cateService;
    std::int64_t current_row() const override { return current_row_; }
    void setCurrent_row(std::int64_t row) override { current_row_ = row; }
    QString ouputURL;
    std::optional<std::int64_t> outputL;
    std::optional<std::int64_t> outputW;
    std::optional<std::int64_t> pageCount;
    std::unique_ptr<MyQLPreviewView> pView;
    std::int64_t pdfQuality = 3;
    bool isAutomic = true;

    // Process-wide state shared with the other windows and the application delegate.
    static QPointer<QWidget> mainController;
    static bool isScanning;
    // Written by the Configure window on the GUI thread, copied into each job when it is dispatched.
    static std::atomic<double> pdfPercent;

    const QVariant& representedObject() const { return representedObject_; }
    void setRepresentedObject(const QVariant& value);

    // View lifecycle.
    // The next show of the hidden window brings it back to the user as it was (a later start asked
    // for it): no new appearance, nothing of what it shows is set up again.
    void returnAsItWas() { returning_ = !isVisible(); }
    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();

    // Start-up and layout.
    void setWindowWithoutTitle();
    void resultHandle(bool result, const QString& desc);
    void setView();
    void setBtn(QPushButton* btn, double radius);

    // History pane and record display.
    void initData();
    void reloadCategoryTableView();
    void categoryClickEvent(std::int64_t row);
    void showHistoryList();
    void hideHistoryList();
    // Starts reading the current record's input file on a reader thread; the picture, the first
    // page's size and the page count arrive later on the GUI thread.
    void getPDFImage();
    // What one read of a record's input file gave.
    struct FirstPageRead {
        bool opened = false;
        std::int64_t width = 0; // media box, points, truncated
        std::int64_t height = 0;
        std::int64_t pages = 0;
        QImage picture;    // at the window's picture size
        QImage rowPicture; // at the history row's size
    };
    // Called on the reader's thread with the page size and page count, before the page is drawn.
    using GeometryReady = std::function<void(const FirstPageRead& geometry)>;
    // Runs off the GUI thread: opens the file at `path` itself (documents are not shared across
    // threads) by the `road` already looked up, hands the geometry to `geometryReady` as soon as it is
    // known, then renders the first page to fit `pixels`. A file that cannot be opened gives no
    // geometry. A file read apart runs on a thread that may wait for its share; any other on a reader.
    using FirstPageReader =
        std::function<FirstPageRead(const QString& path, platform::PdfDocument::Road road,
                                    const QSize& pixels, qreal ratio, const GeometryReady& geometryReady)>;
    static FirstPageRead readFirstPage(const QString& path, platform::PdfDocument::Road road,
                                       const QSize& pixels, qreal ratio,
                                       const GeometryReady& geometryReady = {});
    // The reader the window uses; tests hand in one that blocks or counts.
    void setFirstPageReader(FirstPageReader reader) { firstPageReader_ = std::move(reader); }
    // True while a read started by getPDFImage() has not come back.
    bool firstPageReadPending() const { return pendingReads_ > 0; }
    void showReduced(std::int64_t originalSize, std::int64_t outputSize);
    void showNotReduced();

    // Preview panel data source: always one item, the current record's input file.
    std::int64_t numberOfPreviewItems(PreviewPanel* panel) const override;
    platform::Url previewPanel(PreviewPanel* panel, std::int64_t previewItemAt) const override;

    // The saved-file naming rule: "Dralven-" + name in the folder, else "Dralven-" + N + "-" + name for
    // the first free N from 0. Candidate 0 is the first, candidate N + 1 the one with N; which one is
    // free is found where the copy runs, never on the GUI thread.
    static platform::Url savedFileURL(const platform::Url& folder, const QString& name,
                                      std::int64_t candidate);

    // Saving a result (Save, Save As). The copy, and every look into the target folder, runs off the
    // GUI thread, so a slow or silent medium never holds the window; the Save and Save As buttons are
    // off until it ends.
    // Where a save may go, in order: candidate `index`, or none past the last.
    using SaveTargets = std::function<std::optional<platform::Url>(std::int64_t index)>;
    // The copy a save makes to the first free candidate, run off the GUI thread; tests hand in one
    // that holds or fails.
    using FileCopier = std::function<platform::FileCopy::Result(
        platform::FileCopy& copy, const QString& from, const platform::FileCopy::Candidates& candidates)>;
    void setFileCopier(FileCopier copier) { fileCopier_ = std::move(copier); }
    static platform::FileCopy::Result copyResult(platform::FileCopy& copy, const QString& from,
                                                 const platform::FileCopy::Candidates& candidates);
    // A candidate is free when nothing stands at its decoded path (the naming rule's test), and the
    // copy is written at the URL's path.
    static platform::FileCopy::Candidates candidatesOf(const SaveTargets& targets);
    // Finds the first free candidate off the GUI thread's way (it is called on a worker); none when
    // all are taken. Tests hand in one that holds.
    using FreeNameFinder = std::function<std::optional<std::int64_t>(const platform::FileCopy::Candidates&)>;
    void setFreeNameFinder(FreeNameFinder finder) { freeNameFinder_ = std::move(finder); }
    const FreeNameFinder& freeNameFinder() const { return freeNameFinder_; }
    static std::optional<std::int64_t> findFreeName(const platform::FileCopy::Candidates& candidates);
    bool isSaving() const { return saving_ != nullptr; }
    // Copies `from` to the first free target and shows the copy in the file viewer, with the alerts of
    // a failed copy and of a failed reveal; `copyEnded` runs on the GUI thread once the copy is over
    // (before the file viewer answers). When every target is taken, only `allTaken` runs. False, and
    // nothing happens, while another save is copying.
    bool saveCopy(const QString& from, SaveTargets targets, std::function<void()> copyEnded = {},
                  std::function<void()> allTaken = {});
    // Quitting: lets a running copy end for up to `waitMs`, else abandons it. Either way nothing of it is
    // left in the target folder, and nothing more is shown for it.
    void finishSaving(int waitMs);
    // How long an abandoned copy is given to notice before quitting goes on.
    static constexpr int abandonWaitMs = 500;

    // Compression workflow.
    // The dropped file's size, looked up where nothing of the window waits for it: a child process
    // makes the call, so a share that stopped answering holds that child alone. None when the file
    // cannot be inspected or is no regular file. Tests hand in one that holds.
    using SizeLookup = std::function<std::optional<std::int64_t>(const QString& path)>;
    void setSizeLookup(SizeLookup lookup) { sizeLookup_ = std::move(lookup); }
    static std::optional<std::int64_t> lookUpFileSize(const QString& path,
                                                      const platform::FileCopy::Medium& medium = {});
    // True while a drop waits for its file's size.
    bool sizeLookupPending() const { return sizePending_; }
    // How long a drop waits on the GUI thread for the size before it lets the answer come later.
    static constexpr int quickAnswerMs = 3;
    void processURL(const std::vector<platform::Url>& urls) override;
    void handleURL();
    QString handleURL(const platform::Url& url) const;
    void handleResult(bool result, const QString& desc);
    void showPercent(double percent);

    // The current record: the presenter's row `current_row`, if any.
    CategoryInfoPtr currentRecord() const;
    // The record the window is about: the dropped file while its size is looked up, else the
    // current record.
    CategoryInfoPtr shownRecord() const { return pendingRecord_ ? pendingRecord_ : currentRecord(); }
    // The record whose compression job is running now (none when idle).
    CategoryInfoPtr runningRecord() const { return runningRecord_.lock(); }

  public slots:
    void convertAction();
    void previewAction();
    void chooseDPIAction(QObject* sender);
    void moreToolkitBtnAction();
    void saveasAction();
    void openAction();

  signals:
    void savingChanged(bool saving);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct JobSettings;
    struct SaveJob;
    struct SizeAnswer;
    void setSaving(const std::shared_ptr<SaveJob>& job);
    void dispatchJob(const CategoryInfoPtr& record, const platform::Url& input,
                     const FirstPageRead& geometry);
    void runStartBlock();
    void showRunning();
    void runResultBlock(bool result);
    static void postResultBlock(const QPointer<ViewController>& window, bool result);
    static void showPercentOf(double percent);
    void endRunWithoutWriter();
    void takeDroppedFile(const platform::Url& url, std::optional<std::int64_t> size);
    void takeGeometry(const CategoryInfoPtr& record, std::uint64_t request, const FirstPageRead& geometry);
    void takeFirstPage(const CategoryInfoPtr& record, std::uint64_t request, const FirstPageRead& read);
    void takeGeometryOfRead(const QString& path, const FirstPageRead& geometry);
    void takeReadOf(const QString& path, const FirstPageRead& read);

    std::unique_ptr<Ui::ViewController> ui_;
    bool returning_ = false;
    std::int64_t current_row_ = 0;
    QVariant representedObject_;
    std::weak_ptr<CategoryInfo> runningRecord_;
    FirstPageReader firstPageReader_ = &ViewController::readFirstPage;
    FileCopier fileCopier_ = &ViewController::copyResult;
    FreeNameFinder freeNameFinder_ = &ViewController::findFreeName;
    SizeLookup sizeLookup_ = [](const QString& path) { return lookUpFileSize(path); };
    bool sizePending_ = false;
    CategoryInfoPtr pendingRecord_;   // the drop whose size is being looked up
    std::shared_ptr<SaveJob> saving_; // the save whose copy runs now
    // The newest read asked for the window; older ones only fill in their record's row.
    std::uint64_t pictureRequest_ = 0;
    int pendingReads_ = 0;
    // The records waiting for a first-page read under way, by file: a row clicked again while its
    // file's read still waits (on a share that stopped answering, say) joins it, never starts another.
    struct ReadWaiter {
        CategoryInfoPtr record;
        std::uint64_t request = 0;
    };
    std::unordered_map<QString, std::vector<ReadWaiter>> readsUnderWay_;
    // The dropped record whose file is being read: its job is dispatched as soon as the read has
    // the page size and page count, while the page is still being drawn.
    std::weak_ptr<CategoryInfo> intakeRecord_;
    std::uint64_t intakeRequest_ = 0;
    // The settings at the moment of the drop: a filter pick while the file is read is for the next run.
    double intakePercent_ = 0.3;
    std::int64_t intakeQuality_ = 3;
    bool intakeAutomatic_ = true;
};
