#include "ui/UFSelectFolder.h"

#include "engine/UTSyncTask.h"
#include "model/UTConsts.h"
#include "model/UTMyException.h"
#include "model/UTPublicFunc.h"
#include "model/UTSysConfig.h"
#include "platform/UTAtomicFile.h"
#include "storage/UTFtpFileOper.h"
#include "storage/UTNetFileOper.h"
#include "storage/UTS3FileOper.h"
#include "storage/UTStorageCommon.h"
#include "storage/UTWMFileOper.h"
#include "storage/UTWebDavFileOper.h"
#include "storage/UTWebDavRequests.h"
#include "ui/DMUnit.h"
#include "ui/ImageEx.h"
#include "ui/UTDialogParts.h"
#include "ui/UTWindowChrome.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

namespace bfs {

namespace {

constexpr int DEFAULT_WIDTH = 640;
constexpr int DEFAULT_HEIGHT = 480;

// Tree pictures (ilnet).
constexpr int IMAGE_ALL = 0;
constexpr int IMAGE_HOST = 1;
constexpr int IMAGE_FOLDER = 2;

// The network back-end's results that have boxes of their own.
constexpr int32_t NET_ACCESS_DENIED = 5;
constexpr int32_t NET_NOT_REACHABLE = 1203;

// A browse call that did not run (its box is shown already).
constexpr int32_t CALL_FAILED = INT32_MIN;

const char* const TIP = "Tip";
const char* const PROGRAM_CAPTION = "Bramlow File Sync";
const char* const NEW_FOLDER_CAPTION = "Enter New Folder Name";
const char* const BUCKET_CAPTION = "Enter New Amazon S3 Buctet Name";

QString Lang(const char* Key) {
    return QString::fromStdString(SysConfig().GetText(Key));
}

QString Utf8(const std::string& Text) {
    return QString::fromStdString(Text);
}

std::string Std(const QString& Text) {
    return Text.toStdString();
}

std::string TrimmedText(const QLineEdit* Edit) {
    return Trim(Std(Edit->text()));
}

// An address as a box shows it: a log-on written into it ("scheme://user:password@host") left out.
std::string Shown(const std::string& Address) {
    const size_t scheme = Address.find("://");
    if (scheme == std::string::npos) return Address;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = std::min(Address.find('/', hostStart), Address.size());
    const size_t at = Address.rfind('@', hostEnd);
    if (at == std::string::npos || at < hostStart) return Address;
    return Address.substr(0, hostStart) + Address.substr(at + 1);
}

// Path + Sep + Name, with one separator between them whatever Path ends with.
std::string JoinNode(const std::string& Path, const std::string& Name, char Sep) {
    if (!Path.empty() && Path.back() == Sep) return Path + Name;
    return Path + Sep + Name;
}

std::vector<std::string> SplitLevels(const std::string& Path, char Sep) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (start <= Path.size()) {
        const size_t end = std::min(Path.find(Sep, start), Path.size());
        if (end > start) levels.push_back(Path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

void EnableFace(TImageExButton* Button, TImageEx* Caption, bool Enabled) {
    Button->setEnabled(Enabled);
    Caption->setEnabled(Enabled);
}

QLabel* NewLabel(QWidget* Parent, const QString& Text = QString()) {
    auto* label = new QLabel(Text, Parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The local tree's pictures: every folder shows the folder picture of the other pages' trees.
class TFolderIcons : public QAbstractFileIconProvider {
  public:
    explicit TFolderIcons(QIcon Folder) : m_Folder(std::move(Folder)) {}
    QIcon icon(IconType) const override { return m_Folder; }
    QIcon icon(const QFileInfo&) const override { return m_Folder; }

  private:
    QIcon m_Folder;
};

QTreeWidget* NewTree(QWidget* Parent) {
    auto* tree = new QTreeWidget(Parent);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setIconSize(QSize(16, 16));
    tree->setUniformRowHeights(true);
    return tree;
}

}  // namespace

TFSelectFolder::TFSelectFolder(QWidget* Parent) : QDialog(Parent) {
    FolderSource = &m_OwnSource;
    InputQuery = [this](const QString& Caption, const QString& Prompt, QString& Value) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, Caption, Prompt, QLineEdit::Normal, Value, &ok);
        if (ok) Value = text;
        return ok;
    };
    m_Images.LoadStrip(QStringLiteral("ilnet"));
    BuildControls();
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    ShowKeyboardFocus(*this);
}

// Enter chooses the folder shown (OK), as a dialog's default button does: in a tree after the node
// has been opened, and anywhere else but on a picture button, which it presses, and in a page's
// fields, where it connects.
void TFSelectFolder::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        Event->accept();
        if (!Event->isAutoRepeat()) OkButtonClick();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TFSelectFolder::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            for (const auto& [field, connectPage] : m_FieldConnects)
                if (field == Watched) {
                    if (!key->isAutoRepeat()) connectPage();
                    return true;
                }
    }
    return QDialog::eventFilter(Watched, Event);
}

TFSelectFolder::~TFSelectFolder() {
    FormClose();
    // The model reads its pictures on a thread of its own: it goes before they do.
    strv1->setModel(nullptr);
    delete m_FileSystem;
}

// ---------------------------------------------------------------------------------------------
// Controls

void TFSelectFolder::BuildControls() {
    TitleBar = MakeBorderless(*this, QString(), false, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 10);
    layout->setSpacing(0);
    layout->addWidget(TitleBar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(12, 8, 12, 0);
    body->setSpacing(8);
    auto* side = new QVBoxLayout;
    side->setSpacing(2);
    for (int page = 0; page < PAGE_COUNT; ++page) {
        QWidget* holder = FaceHolder(this, SideButtons[page], SideLabels[page]);
        TImageExButton* button = SideButtons[page];
        UseTabFaces(button);
        connect(button, &TImageEx::clicked, this, [this, button] { SelectPage(button); });
        side->addWidget(holder);
    }
    SideButtons[PAGE_SFTP]->parentWidget()->hide();
    side->addStretch(1);
    body->addLayout(side);

    Notebook1 = new QStackedWidget(this);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    for (int page = 0; page < PAGE_COUNT; ++page) Notebook1->addWidget(BuildPage(page));
    body->addWidget(Notebook1, 1);
    layout->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 8, 12, 0);
    bottom->setSpacing(8);
    bottom->addWidget(FaceHolder(this, MakeFolderButton, bt_NewFolder));
    bottom->addWidget(FaceHolder(this, createbucketButton, bt_createbucket));
    bottom->addStretch(1);
    bottom->addWidget(FaceHolder(this, OkButton, Label_ok));
    bottom->addWidget(FaceHolder(this, CancelButton, Label_cancel));
    layout->addLayout(bottom);
    bt_createbucket->setText(QStringLiteral("Create a Amazon S3 Bucket"));
    createbucketButton->parentWidget()->hide();
    for (TImageExButton* b : {MakeFolderButton, createbucketButton, OkButton, CancelButton})
        UseBigButtonFaces(b);
    connect(MakeFolderButton, &TImageEx::clicked, this, &TFSelectFolder::bt_NewFolderClick);
    connect(createbucketButton, &TImageEx::clicked, this, &TFSelectFolder::bt_createbucketClick);
    connect(OkButton, &TImageEx::clicked, this, &TFSelectFolder::OkButtonClick);
    connect(CancelButton, &TImageEx::clicked, this, &TFSelectFolder::CancelButtonClick);

    setStyleSheet(QStringLiteral("#Notebook1 { background: #FFFFFF; border: 1px solid #D0D7DE; }"));
}

QWidget* TFSelectFolder::BuildPage(int Page) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int row = 0;
    // One labelled edit per row; the first row also holds the Connect button.
    const auto field = [&](QLabel*& Label, QLineEdit*& Edit, bool Masked = false) {
        Label = NewLabel(page);
        Edit = new QLineEdit(page);
        if (Masked) Edit->setEchoMode(QLineEdit::Password);
        grid->addWidget(Label, row, 0);
        grid->addWidget(Edit, row, 1);
        if (row == 0) grid->addWidget(FaceHolder(page, ConnectButtons[Page], ConnectLabels[Page]), row, 2);
        ++row;
    };
    QWidget* tree = nullptr;
    switch (Page) {
        case PAGE_COMPUTER: {
            field(Label_Address, Edit_Address);
            m_FileSystem = new QFileSystemModel(this);
            m_FolderIcons = std::make_unique<TFolderIcons>(QIcon(m_Images.Pixmap(IMAGE_FOLDER)));
            m_FileSystem->setIconProvider(m_FolderIcons.get());
            m_FileSystem->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
            m_FileSystem->setRootPath(QStringLiteral("/"));
            strv1 = new QTreeView(page);
            strv1->setModel(m_FileSystem);
            strv1->setHeaderHidden(true);
            for (int c = 1; c < m_FileSystem->columnCount(); ++c) strv1->hideColumn(c);
            strv1->setRootIndex(m_FileSystem->index(QStringLiteral("/")));
            connect(strv1->selectionModel(), &QItemSelectionModel::currentChanged, this,
                    [this] { strv1Change(); });
            tree = strv1;
            break;
        }
        case PAGE_NETWORK:
            field(lb_networkaddr, edit_networkaddr);
            field(lb_ntuser, Edit_ntUser);
            field(lb_ntpwd, Edit_NtPwd, true);
            edit_networkaddr->setText(QStringLiteral("\\\\"));
            tree = tvnet = NewTree(page);
            break;
        case PAGE_FTP:
            field(lb_ftpaddr, Edit_ftpip);
            field(lb_ftpuser, Edit_ftpuser);
            field(lb_ftppwd, Edit_ftppwd, true);
            Edit_ftpip->setText(QStringLiteral("ftp://"));
            tree = tvFtp = NewTree(page);
            break;
        case PAGE_SFTP:
            field(lb_sftpaddr, edit_sftpaddr);
            field(lb_key, Edit_sftpPK);
            field(lb_sftpuser, Edit_sftpUser);
            field(lb_sftppwd, Edit_sftpPwd, true);
            edit_sftpaddr->setText(QStringLiteral("sftp://"));
            tree = tvSftp = NewTree(page);
            break;
        case PAGE_WEBDAV:
            field(lb_webdavaddr, edit_webdavaddr);
            field(lb_webdavuser, Edit_webdavUser);
            field(lb_webdavpwd, Edit_webdavPWD, true);
            edit_webdavaddr->setText(QStringLiteral("http://"));
            tree = webdavtv = NewTree(page);
            break;
        case PAGE_DEVICE:
            field(lb_wmaddr, edit_wmaddr);
            edit_wmaddr->setText(QStringLiteral("wm:"));
            tree = tvWM = NewTree(page);
            break;
        case PAGE_S3:
            field(lb_S3addr, edit_S3addr);
            field(lb_username, edit_username);
            field(lb_userpwd, Edit_userpwd, true);
            lb_S3addr->setText(QStringLiteral("Address:"));
            lb_username->setText(QStringLiteral("Public Key"));
            lb_userpwd->setText(QStringLiteral("Private Key"));
            chkUseSSL = new QCheckBox(QStringLiteral("Use SSL"), page);
            grid->addWidget(chkUseSSL, row++, 1);
            ConnectLabels[PAGE_S3]->setText(QStringLiteral("Connect"));
            tree = tv_s3 = NewTree(page);
            break;
    }
    grid->addWidget(tree, row, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    UseBigButtonFaces(ConnectButtons[Page]);

    // Connect, and Enter in any of the page's fields, by page (the SFTP page's does nothing); every
    // tree node answers a click and Enter.
    void (TFSelectFolder::*const connects[PAGE_COUNT])() = {
        &TFSelectFolder::BitBtn_pcClick,        &TFSelectFolder::BitBtn_network_ConnectClick,
        &TFSelectFolder::bt_fptconnectClick,    nullptr,
        &TFSelectFolder::bt_webdavconnectClick, &TFSelectFolder::bt_wnconnectClick,
        &TFSelectFolder::bt_S3connectClick};
    const auto onConnect = [this, c = connects[Page]] {
        if (c) (this->*c)();
    };
    connect(ConnectButtons[Page], &TImageEx::clicked, this, onConnect);
    // Enter in a field is taken there (eventFilter), never also by the window.
    for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
        e->installEventFilter(this);
        m_FieldConnects.push_back({e, onConnect});
    }
    if (auto* t = qobject_cast<QTreeWidget*>(tree)) {
        void (TFSelectFolder::*const clicks[PAGE_COUNT])(QTreeWidgetItem*) = {nullptr,
                                                                              &TFSelectFolder::tvnetClick,
                                                                              &TFSelectFolder::tvFtpClick,
                                                                              nullptr,
                                                                              &TFSelectFolder::webdavtvClick,
                                                                              &TFSelectFolder::tvWMClick,
                                                                              &TFSelectFolder::tv_s3Click};
        if (const auto click = clicks[Page]) {
            connect(t, &QTreeWidget::itemClicked, this,
                    [this, click](QTreeWidgetItem* Node) { (this->*click)(Node); });
            connect(t, &QTreeWidget::itemActivated, this,
                    [this, click](QTreeWidgetItem* Node) { (this->*click)(Node); });
        }
    }
    return page;
}

void TFSelectFolder::LoadLanguageTexts() {
    try {
        QString caption = Lang(IsLeft == 1 ? "lfolder" : "rfolder");
        if (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
        TitleBar->SetTitle(caption);
        Label_ok->setText(Lang("bt_ok"));
        Label_cancel->setText(Lang("bt_Cancel"));
        bt_NewFolder->setText(Lang("bt_NewFolder"));
        for (QLabel* l : {Label_Address, lb_networkaddr, lb_ftpaddr, lb_sftpaddr, lb_webdavaddr, lb_wmaddr})
            l->setText(Lang("folder_Address"));
        const char* const pages[PAGE_COUNT - 1] = {"computer", "NetWork", "ftp",
                                                   "sftp",     "webdav",  "wmmobile"};
        for (int page = 0; page < PAGE_S3; ++page) {
            SideLabels[page]->setText(Lang(pages[page]));
            ConnectLabels[page]->setText(Lang("Connect"));
        }
        SideLabels[PAGE_S3]->setText(QStringLiteral("Amazon S3"));
        for (QLabel* l : {lb_ntuser, lb_ftpuser, lb_sftpuser, lb_webdavuser}) l->setText(Lang("user"));
        for (QLabel* l : {lb_ntpwd, lb_ftppwd, lb_sftppwd, lb_webdavpwd}) l->setText(Lang("password"));
        lb_key->setText(Lang("privatekey"));
    } catch (const std::exception& e) {
        LogError("readlangerror", e);
    }
    // Every side button as wide as the widest caption; the dialog buttons fit theirs.
    int sideWidth = TAB_WIDTH;
    for (TImageEx* l : SideLabels)
        sideWidth = std::max(sideWidth, QFontMetrics(l->font()).horizontalAdvance(l->text()) + 20);
    for (int page = 0; page < PAGE_COUNT; ++page) {
        FitFace(SideButtons[page], SideLabels[page], sideWidth, TAB_HEIGHT);
        FitFace(ConnectButtons[page], ConnectLabels[page], BUTTON_WIDTH, BUTTON_HEIGHT);
    }
    for (auto [button, caption] :
         {std::pair{MakeFolderButton, bt_NewFolder}, std::pair{createbucketButton, bt_createbucket},
          std::pair{OkButton, Label_ok}, std::pair{CancelButton, Label_cancel}})
        FitFace(button, caption, BUTTON_WIDTH, BUTTON_HEIGHT);
}

// ---------------------------------------------------------------------------------------------
// Showing, pages, OK

void TFSelectFolder::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}

void TFSelectFolder::FormShow() {
    LoadLanguageTexts();
    for (TImageExButton* b : SideButtons) b->SetPicState(isNormal);
    m_CurrentTabButton = nullptr;
    const TFolderSource& f = *FolderSource;
    const QString address = Utf8(f.FolerAllName), user = Utf8(f.UserName), pwd = Utf8(f.PWD);
    int page = PAGE_COMPUTER;
    switch (f.DeviceType) {
        case DEVICE_NETWORK:
            page = PAGE_NETWORK;
            edit_networkaddr->setText(address);
            Edit_ntUser->setText(user);
            Edit_NtPwd->setText(pwd);
            break;
        case DEVICE_FTP:
            page = PAGE_FTP;
            Edit_ftpip->setText(address);
            Edit_ftpuser->setText(user);
            Edit_ftppwd->setText(pwd);
            break;
        case DEVICE_SFTP:
            page = PAGE_SFTP;
            edit_sftpaddr->setText(address);
            Edit_sftpUser->setText(user);
            Edit_sftpPwd->setText(pwd);
            Edit_sftpPK->setText(Utf8(f.PrivateKey));
            break;
        case DEVICE_WEBDAV:
            page = PAGE_WEBDAV;
            edit_webdavaddr->setText(address.isEmpty() ? QStringLiteral("http://") : address);
            Edit_webdavUser->setText(user);
            Edit_webdavPWD->setText(pwd);
            break;
        case DEVICE_MOBILE:
            page = PAGE_DEVICE;
            edit_wmaddr->setText(address);
            // Connected once the window is up, so that its wait shows over the window.
            QTimer::singleShot(0, this, [this] {
                if (!m_Closed) bt_wnconnectClick();
            });
            break;
        case DEVICE_S3:
            page = PAGE_S3;
            edit_S3addr->setText(address);
            edit_username->setText(user);
            Edit_userpwd->setText(pwd);
            chkUseSSL->setChecked(f.FactTime == 1);
            break;
        default:
            Edit_Address->setText(address);
            BitBtn_pcClick();
            break;
    }
    SideButtons[PAGE_SFTP]->parentWidget()->setVisible(f.DeviceType == DEVICE_SFTP);
    ShowPage(page);
    if (!NetworkRoot) {
        NetworkRoot = AddNode(tvnet, nullptr, Std(Lang("allnetwork")), std::string(), IMAGE_ALL);
    }
}

void TFSelectFolder::ShowPage(int Page) {
    TImageExButton* button = SideButtons[Page];
    if (button == m_CurrentTabButton) return;
    if (m_CurrentTabButton) m_CurrentTabButton->SetPicState(isNormal);
    button->SetPicState(isSelect);
    m_CurrentTabButton = button;
    Notebook1->setCurrentIndex(Page);
    EnableFace(MakeFolderButton, bt_NewFolder, Page != PAGE_SFTP);
    createbucketButton->parentWidget()->setVisible(Page == PAGE_S3 && m_BucketsListed);
}

void TFSelectFolder::SelectPage(TImageExButton* Button) {
    for (int page = 0; page < PAGE_COUNT; ++page)
        if (SideButtons[page] == Button) ShowPage(page);
}

int TFSelectFolder::CurrentPage() const {
    return Notebook1->currentIndex();
}

void TFSelectFolder::OkButtonClick() {
    if (m_Busy) return;
    TFolderSource& f = *FolderSource;
    const auto strip = [](const QLineEdit* Edit) { return StripTrailingSlash(TrimmedText(Edit)); };
    const auto logOn = [&f](const QLineEdit* User, const QLineEdit* Password) {
        f.UserName = TrimmedText(User);
        f.PWD = TrimmedText(Password);
    };
    switch (CurrentPage()) {
        case PAGE_COMPUTER:
            f.DeviceType = DEVICE_LOCAL;
            f.FolerAllName = strip(Edit_Address);
            // The top folder itself keeps its one separator.
            if (f.FolerAllName.empty() && TrimmedText(Edit_Address) == "/") f.FolerAllName = "/";
            break;
        case PAGE_NETWORK:
            f.DeviceType = DEVICE_NETWORK;
            f.FolerAllName = strip(edit_networkaddr);
            logOn(Edit_ntUser, Edit_NtPwd);
            break;
        case PAGE_FTP:
            f.DeviceType = DEVICE_FTP;
            f.FolerAllName = strip(Edit_ftpip);
            logOn(Edit_ftpuser, Edit_ftppwd);
            break;
        case PAGE_SFTP:
            f.DeviceType = DEVICE_SFTP;
            f.FolerAllName = strip(edit_sftpaddr);
            logOn(Edit_sftpUser, Edit_sftpPwd);
            f.PrivateKey = TrimmedText(Edit_sftpPK);
            break;
        case PAGE_WEBDAV:
            f.DeviceType = DEVICE_WEBDAV;
            f.FolerAllName = strip(edit_webdavaddr);
            logOn(Edit_webdavUser, Edit_webdavPWD);
            break;
        case PAGE_DEVICE:
            f.DeviceType = DEVICE_MOBILE;
            f.FolerAllName = TrimmedText(edit_wmaddr);
            break;
        case PAGE_S3:
            f.DeviceType = DEVICE_S3;
            f.FolerAllName = strip(edit_S3addr);
            logOn(edit_username, Edit_userpwd);
            f.FactTime = chkUseSSL->isChecked() ? 1 : 0;
            break;
    }
    done(1);
}

void TFSelectFolder::CancelButtonClick() {
    if (!m_Busy) done(2);
}

void TFSelectFolder::SMCLoseBtnClick() {
    if (!m_Busy) done(2);
}

void TFSelectFolder::FormClose() {
    if (m_Closed) return;
    m_Closed = true;
    for (std::shared_ptr<TFileOper>& oper : m_Opers)
        if (oper) {
            oper->Stop();
            oper.reset();
        }
}

// ---------------------------------------------------------------------------------------------
// Back-end calls

TFileOper* TFSelectFolder::Oper(int32_t Kind) {
    std::shared_ptr<TFileOper>& oper = m_Opers[Kind];
    if (!oper) {
        auto side = std::make_shared<TFolderSource>();
        side->DeviceType = Kind;
        std::unique_ptr<TFileOper> made = TSyncTask::CreateFileOper(side, false);
        if (made) {
            made->FFolderSource = side;
            oper = std::move(made);
        }
    }
    return oper.get();
}

bool TFSelectFolder::Call(int32_t Kind, std::function<void(TFileOper&)> Work) {
    if (m_Busy || m_Closed) return false;
    if (!Oper(Kind)) {
        ShowMessageBox(QStringLiteral("This kind of storage cannot be browsed."), TIP, MB_ICONINFORMATION);
        return false;
    }
    std::shared_ptr<TFileOper> oper = m_Opers[Kind];
    auto done = std::make_shared<std::atomic<bool>>(false);
    // runs on its own thread; it holds the back-end, so a worker left behind still has it
    std::thread worker([oper, Work = std::move(Work), done] {
        try {
            Work(*oper);
        } catch (const std::exception& e) {
            LogError("Browse", e);
        }
        done->store(true);
    });
    m_Busy = true;
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done->load() || clock.elapsed() >= CallTimeout) loop.quit();
    });
    tick.start();
    if (!done->load()) loop.exec();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    m_Busy = false;
    if (done->load()) {
        worker.join();
        return true;
    }
    // Given up: the back-end is told to stop and stays with its worker, which frees it when the call
    // comes back; the next call gets a new one.
    oper->Stop();
    worker.detach();
    m_Opers[Kind].reset();
    ShowMessageBox(QStringLiteral("The server did not answer in time (%1 s).").arg(CallTimeout / 1000.0), TIP,
                   MB_ICONERROR);
    return false;
}

void TFSelectFolder::FailureBox(const QString& What, int32_t Code, const std::string& Reason) {
    QString text = What + QStringLiteral("\rReturn Code: ") + QString::number(Code);
    if (!Reason.empty()) text += QStringLiteral(" (") + Utf8(Reason) + QStringLiteral(")");
    ShowMessageBox(text, TIP, MB_ICONERROR);
}

void TFSelectFolder::S3Failure(const QString& What, const std::vector<std::string>& Error) {
    // The first line is the request's result ("Http Result: 403 Forbidden").
    ShowMessageBox(What + QStringLiteral("\r") +
                       (Error.empty() ? QStringLiteral("Http Result: no answer") : Utf8(Error.front())),
                   TIP, MB_ICONERROR);
}

bool TFSelectFolder::AskName(const QString& Caption, const QString& Prompt, std::string& Name) {
    QString value;
    if (!InputQuery || !InputQuery(Caption, Prompt, value)) return false;
    const std::string typed = Std(value);
    const std::string name = Trim(typed);
    if (!IsValidFileName(typed) || name == "." || name == "..") {
        ShowMessageBox(Lang("filenameerror"), PROGRAM_CAPTION, MB_ICONINFORMATION);
        return false;
    }
    if (name.empty()) return false;
    Name = name;
    return true;
}

QTreeWidgetItem* TFSelectFolder::AddNode(QTreeWidget* Tree, QTreeWidgetItem* Parent, const std::string& Text,
                                         const std::string& Data, int Image, bool First) {
    auto* node = new QTreeWidgetItem;
    node->setText(0, Utf8(Text));
    node->setData(0, Qt::UserRole, QByteArray::fromStdString(Data));
    node->setIcon(0, QIcon(m_Images.Pixmap(Image)));
    if (!Parent) {
        Tree->addTopLevelItem(node);
    } else if (First) {
        Parent->insertChild(0, node);
    } else {
        Parent->addChild(node);
    }
    return node;
}

std::string TFSelectFolder::NodeData(const QTreeWidgetItem* Node) {
    return Node ? Node->data(0, Qt::UserRole).toByteArray().toStdString() : std::string();
}

bool TFSelectFolder::OpenLevels(QTreeWidgetItem* Node, const std::string& Path, char Sep,
                                const std::function<void(QTreeWidgetItem*)>& Click) {
    for (const std::string& level : SplitLevels(Path, Sep)) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < Node->childCount() && !next; ++i)
            if (Std(Node->child(i)->text(0)) == level) next = Node->child(i);
        if (!next) return false;
        Node = next;
        Node->treeWidget()->setCurrentItem(Node);
        Click(Node);
        Node->setExpanded(true);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Local folders

void TFSelectFolder::BitBtn_pcClick() {
    const std::string path = TrimmedText(Edit_Address);
    if (path.empty() || !FolderExists(path)) return;
    const QModelIndex index = m_FileSystem->index(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!index.isValid()) return;
    const QSignalBlocker quiet(strv1->selectionModel());
    strv1->setCurrentIndex(index);
    strv1->expand(index);
    strv1->scrollTo(index);
}

void TFSelectFolder::strv1Change() {
    const QModelIndex index = strv1->currentIndex();
    if (!index.isValid()) return;
    Edit_Address->setText(m_FileSystem->filePath(index));
}

// ---------------------------------------------------------------------------------------------
// Network shares

void TFSelectFolder::BitBtn_network_ConnectClick() {
    if (m_Busy) return;
    NetSource = std::make_shared<TFolderSource>();
    NetSource->DeviceType = DEVICE_NETWORK;
    edit_networkaddr->setText(Utf8(NormalizeUNC(Std(edit_networkaddr->text()))));
    const std::string address = TrimmedText(edit_networkaddr);
    NetSource->FolerAllName = address;
    NetSource->UserName = TrimmedText(Edit_ntUser);
    NetSource->PWD = TrimmedText(Edit_NtPwd);
    const std::string server = GetServerName(address);
    const std::string host = server.size() > 2 ? server.substr(2) : std::string();

    EnableFace(ConnectButtons[PAGE_NETWORK], ConnectLabels[PAGE_NETWORK], false);
    auto result = std::make_shared<int32_t>(-1);
    auto reason = std::make_shared<std::string>();
    auto shares = std::make_shared<std::vector<std::string>>();
    const TFolderSourceRef side = NetSource;
    const bool ran = Call(DEVICE_NETWORK, [side, result, reason, shares](TFileOper& O) {
        O.FFolderSource = side;
        *result = O.Connect();
        *reason = O.FailureText;
        if (INetShareBrowser* browser = AsNetShareBrowser(O); browser && *result == 0)
            *shares = browser->GetShareList();
    });
    EnableFace(ConnectButtons[PAGE_NETWORK], ConnectLabels[PAGE_NETWORK], true);
    if (!ran) return;
    if (*result == NET_ACCESS_DENIED) {
        ShowMessageBox(Lang("connectfalseNeedUser"), TIP, MB_ICONINFORMATION);
        return;
    }
    if (*result == NET_NOT_REACHABLE) {
        ShowMessageBox(Lang("Iperror") + QStringLiteral(":") + Utf8(host), TIP, MB_ICONINFORMATION);
        return;
    }
    if (*result != 0) {
        FailureBox(QStringLiteral("Cannot connect ") + Utf8(address), *result, *reason);
        return;
    }
    // A server connected again gets its node anew.
    for (int i = NetworkRoot->childCount() - 1; i >= 0; --i)
        if (Std(NetworkRoot->child(i)->text(0)) == host) delete NetworkRoot->takeChild(i);
    QTreeWidgetItem* hostNode = AddNode(tvnet, NetworkRoot, host, "\\\\" + host, IMAGE_HOST);
    NetShowSubFolders(hostNode, *shares);
    NetworkRoot->setExpanded(true);
    hostNode->setExpanded(true);
    const std::vector<std::string> parts = SplitLevels(address, '\\');
    if (parts.size() >= 2) {
        const std::string below = address.substr(address.find('\\', 2) + 1);
        if (!OpenLevels(hostNode, below, '\\', [this](QTreeWidgetItem* N) { tvnetClick(N); }))
            edit_networkaddr->setText(Utf8(address));
    }
}

void TFSelectFolder::NetShowSubFolders(QTreeWidgetItem* Node, const std::vector<std::string>& Folders) {
    for (const std::string& folder : Folders) {
        const size_t cut = folder.rfind('\\');
        AddNode(tvnet, Node, cut == std::string::npos ? folder : folder.substr(cut + 1), folder,
                IMAGE_FOLDER);
    }
}

void TFSelectFolder::tvnetClick(QTreeWidgetItem* Node) {
    if (!Node || m_Busy) return;
    const std::string data = NodeData(Node);
    TShareAddress share;
    // Folders of a share are listed on their first click; the server's own node lists its shares
    // at Connect.
    if (Node->childCount() == 0 && ParseShareAddress(data, share)) {
        auto folders = std::make_shared<std::vector<std::string>>();
        if (!Call(DEVICE_NETWORK, [data, folders](TFileOper& O) {
                if (INetShareBrowser* browser = AsNetShareBrowser(O)) *folders = browser->GetSubFolders(data);
            }))
            return;
        // A folder that cannot be read comes back as one text saying so, never as a folder: every
        // folder's path begins with "\\".
        if (folders->size() == 1 && !folders->front().starts_with("\\\\")) {
            ShowMessageBox(Utf8(folders->front()), TIP, MB_ICONERROR);
            return;
        }
        NetShowSubFolders(Node, *folders);
        Node->setExpanded(true);
    }
    if (!data.empty()) edit_networkaddr->setText(Utf8(data));
}

// ---------------------------------------------------------------------------------------------
// FTP

void TFSelectFolder::bt_fptconnectClick() {
    if (m_Busy) return;
    Edit_ftpip->setText(Utf8(NormalizeUrl(Std(Edit_ftpip->text()))));
    const std::string address = TrimmedText(Edit_ftpip);
    FtpSource = std::make_shared<TFolderSource>();
    FtpSource->DeviceType = DEVICE_FTP;
    FtpSource->FolerAllName = address;
    FtpSource->UserName = TrimmedText(Edit_ftpuser);
    FtpSource->PWD = TrimmedText(Edit_ftppwd);
    auto result = std::make_shared<int32_t>(-1);
    auto reason = std::make_shared<std::string>();
    const TFolderSourceRef side = FtpSource;
    if (!Call(DEVICE_FTP, [side, result, reason](TFileOper& O) {
            IFtpBrowser* browser = FtpBrowserOf(O);
            if (!browser) return;
            // Another server or log-on drops the connection, so that Connect logs on anew.
            browser->SameServer(*side);
            O.FFolderSource = side;
            browser->ParseUrl();
            *result = O.Connect();
            *reason = O.FailureText;
        }))
        return;
    tvFtp->clear();
    if (*result != 0) {
        FailureBox(Lang("Iperror") + QStringLiteral(" ") + Utf8(Shown(address)), *result, *reason);
        return;
    }
    QTreeWidgetItem* root = AddNode(tvFtp, nullptr, HostOf(address), "/", IMAGE_HOST);
    if (!FtpExpand(root, "/")) return;
    root->setExpanded(true);
    if (!OpenLevels(root, RootPath(address), '/', [this](QTreeWidgetItem* N) { tvFtpClick(N); }))
        Edit_ftpip->setText(Utf8(address));
}

bool TFSelectFolder::FtpExpand(QTreeWidgetItem* Node, const std::string& Path) {
    auto folders = std::make_shared<std::vector<TFileAttri>>();
    auto read = std::make_shared<bool>(false);
    if (!Call(DEVICE_FTP, [Path, folders, read](TFileOper& O) {
            if (IFtpBrowser* browser = FtpBrowserOf(O)) {
                *folders = browser->ListSubfolders(Path);
                *read = browser->LastListRead();
            }
        }))
        return false;
    if (!*read) {
        ShowMessageBox(
            QStringLiteral("Can not open folder:") + Utf8(HostPrefix(FtpSource->FolerAllName) + Path), TIP,
            MB_ICONERROR);
        return false;
    }
    qDeleteAll(Node->takeChildren());
    FtpAddFolders(Node, *folders);
    return true;
}

void TFSelectFolder::FtpAddFolders(QTreeWidgetItem* Node, const std::vector<TFileAttri>& Folders) {
    for (const TFileAttri& f : Folders) AddNode(tvFtp, Node, f.Name, f.Path.str(), IMAGE_FOLDER);
}

void TFSelectFolder::tvFtpClick(QTreeWidgetItem* Node) {
    if (!Node || m_Busy || !FtpSource) return;
    const std::string path = NodeData(Node);
    if (path.empty()) return;
    if (Node->childCount() == 0) {
        if (!FtpExpand(Node, path)) return;
        Node->setExpanded(true);
    }
    Edit_ftpip->setText(Utf8(StripTrailingSlash(HostPrefix(FtpSource->FolerAllName) + path)));
}

// ---------------------------------------------------------------------------------------------
// WebDAV

int32_t TFSelectFolder::WebDavList(const std::string& Address, std::vector<TFileAttri>& Entries,
                                   std::string& Reason) {
    auto side = std::make_shared<TFolderSource>();
    side->DeviceType = DEVICE_WEBDAV;
    side->FolerAllName = Address;
    side->UserName = TrimmedText(Edit_webdavUser);
    side->PWD = TrimmedText(Edit_webdavPWD);
    auto result = std::make_shared<int32_t>(-1);
    auto reason = std::make_shared<std::string>();
    auto entries = std::make_shared<std::vector<TFileAttri>>();
    if (!Call(DEVICE_WEBDAV, [side, result, reason, entries](TFileOper& O) {
            O.FFolderSource = side;
            *result = O.Connect();
            *reason = O.FailureText;
            if (IWebDavBrowser* browser = WebDavBrowserOf(O); browser && *result == 0) {
                const std::vector<TFileAttri>& all = browser->RootEntries();
                // Entry 0 is the folder itself.
                for (size_t i = 1; i < all.size(); ++i)
                    if (all[i].IsFolder == 1) entries->push_back(all[i]);
            }
        }))
        return CALL_FAILED;
    Entries = std::move(*entries);
    Reason = *reason;
    return *result;
}

void TFSelectFolder::WebDavFailure(int32_t Result, const std::string& Address, const std::string& Reason) {
    if (Result == CALL_FAILED) return;  // the call itself failed, and said so
    if (Result == 1)
        ShowMessageBox(Lang("webdavnotfolder") + QStringLiteral(" ") + Utf8(Shown(Address)), TIP,
                       MB_ICONINFORMATION);
    else if (Result == 2)
        ShowMessageBox(Lang("Iperror") + QStringLiteral(" ") + Utf8(Shown(Address)), TIP, MB_ICONINFORMATION);
    else
        FailureBox(QStringLiteral("Cannot connect ") + Utf8(Shown(Address)), Result, Reason);
}

void TFSelectFolder::bt_webdavconnectClick() {
    if (m_Busy) return;
    std::string address = TrimmedText(edit_webdavaddr);
    // The scheme is read, not counted: "https://" stays as typed; an address without one is plain HTTP.
    std::string scheme;
    for (const std::string_view s : {"https://", "http://"})
        if (scheme.empty() && StartsWithNoCase(address, s)) scheme = address.substr(0, s.size());
    if (scheme.empty()) {
        scheme = "http://";
        address.insert(0, scheme);
        edit_webdavaddr->setText(Utf8(address));
    }
    const std::string rest = address.substr(scheme.size());
    const std::string host = rest.substr(0, rest.find('/'));
    const std::string segment = FirstPathSegment(address);
    const std::string origin = scheme + host;
    const std::string top = segment.empty() ? origin : origin + "/" + segment;
    webdavtv->clear();
    std::vector<TFileAttri> entries;
    std::string reason;
    const int32_t result = WebDavList(top, entries, reason);
    if (result != 0) {
        WebDavFailure(result, address, reason);
        return;
    }
    QTreeWidgetItem* parent = AddNode(webdavtv, nullptr, origin, origin, IMAGE_HOST);
    if (!segment.empty()) parent = AddNode(webdavtv, parent, segment, top, IMAGE_FOLDER);
    for (const TFileAttri& e : entries) AddNode(webdavtv, parent, e.Name, e.Path.str(), IMAGE_FOLDER);
    webdavtv->expandAll();
    std::string below =
        StripTrailingSlash(address).size() > top.size() ? StripTrailingSlash(address).substr(top.size()) : "";
    if (!below.empty() && !OpenLevels(parent, below, '/', [this](QTreeWidgetItem* N) { webdavtvClick(N); }))
        edit_webdavaddr->setText(Utf8(address));
}

void TFSelectFolder::webdavtvClick(QTreeWidgetItem* Node) {
    if (!Node || m_Busy) return;
    const std::string data = Trim(NodeData(Node));
    if (Node->childCount() == 0 && CountSeparated('/', data) >= 3) {
        std::vector<TFileAttri> entries;
        std::string reason;
        const int32_t result = WebDavList(data, entries, reason);
        if (result != 0) {
            WebDavFailure(result, data, reason);
            return;
        }
        for (const TFileAttri& e : entries)
            if (e.Path.str() != data) AddNode(webdavtv, Node, e.Name, e.Path.str(), IMAGE_FOLDER);
        Node->setExpanded(true);
    }
    if (!data.empty()) edit_webdavaddr->setText(Utf8(data));
}

// ---------------------------------------------------------------------------------------------
// Mobile device

int32_t TFSelectFolder::DeviceList(const std::string& Path, std::vector<std::string>& Names) {
    auto result = std::make_shared<int32_t>(-1);
    auto names = std::make_shared<std::vector<std::string>>();
    if (!Call(DEVICE_MOBILE, [Path, result, names](TFileOper& O) {
            if (IDeviceBrowser* browser = DeviceBrowserOf(O))
                *result = browser->GetDeviceSubFolders(Path, *names);
        }))
        return CALL_FAILED;
    Names = std::move(*names);
    return *result;
}

void TFSelectFolder::DeviceShowRoot(const std::string& Name, bool& Connected) {
    Connected = false;
    QTreeWidgetItem* top = AddNode(tvWM, nullptr, Name, "\\", IMAGE_HOST);
    top->setExpanded(true);
    auto side = std::make_shared<TFolderSource>();
    side->DeviceType = DEVICE_MOBILE;
    side->FolerAllName = "wm:" + Name + "\\";
    auto result = std::make_shared<int32_t>(-1);
    if (!Call(DEVICE_MOBILE, [side, result](TFileOper& O) {
            O.FFolderSource = side;
            *result = O.Connect();
        }))
        return;
    if (*result != 0) {
        // No node of a device that could not be reached.
        delete top;
        ShowMessageBox(QStringLiteral("Cannot connect the folder."), PROGRAM_CAPTION, MB_ICONINFORMATION);
        return;
    }
    Connected = true;
    std::vector<std::string> names;
    const int32_t listed = DeviceList("\\", names);
    if (listed == CALL_FAILED) return;
    if (listed != 0) {
        FailureBox(QStringLiteral("Can not open folder:") + Utf8(side->FolerAllName), listed);
        return;
    }
    for (const std::string& n : names) AddNode(tvWM, top, n, "\\" + n, IMAGE_FOLDER);
}

void TFSelectFolder::bt_wnconnectClick() {
    if (m_Busy) return;
    tvWM->clear();
    const std::string address = TrimmedText(edit_wmaddr);
    const std::string named = DeviceNameOf(address);
    if (named.empty()) edit_wmaddr->setText(QStringLiteral("wm:"));
    // The attached device, found before anything is shown of it: none, and the page says so.
    auto name = std::make_shared<std::string>();
    if (!Call(DEVICE_MOBILE, [name](TFileOper& O) {
            if (IDeviceBrowser* browser = DeviceBrowserOf(O)) *name = browser->GetDeviceName(std::string());
        }))
        return;
    if (name->empty()) {
        ShowMessageBox(QStringLiteral("Not find windows mobile."), PROGRAM_CAPTION, MB_ICONINFORMATION);
        return;
    }
    if (named.empty()) {
        DevicePrefix = "wm:" + *name;
        edit_wmaddr->setText(Utf8(DevicePrefix));
        bool connected = false;
        DeviceShowRoot(*name, connected);
        return;
    }
    bool connected = false;
    DeviceShowRoot(named, connected);
    if (!connected) return;
    DevicePrefix = "wm:" + named;
    const std::string below = address.substr(DevicePrefix.size() + 1);
    if (!OpenLevels(tvWM->topLevelItem(0), below, '\\', [this](QTreeWidgetItem* N) { tvWMClick(N); }))
        edit_wmaddr->setText(Utf8(address));
}

void TFSelectFolder::tvWMClick(QTreeWidgetItem* Node) {
    if (!Node || m_Busy) return;
    const std::string data = NodeData(Node);
    edit_wmaddr->setText(Utf8(DevicePrefix + data));
    if (Node->childCount() != 0) return;
    std::vector<std::string> names;
    const int32_t listed = DeviceList(data, names);
    if (listed == CALL_FAILED) return;
    if (listed != 0) {
        FailureBox(QStringLiteral("Can not open folder:") + Utf8(DevicePrefix + data), listed);
        return;
    }
    for (const std::string& n : names) AddNode(tvWM, Node, n, JoinNode(data, n, '\\'), IMAGE_FOLDER);
    Node->setExpanded(true);
}

// ---------------------------------------------------------------------------------------------
// S3

TFolderSourceRef TFSelectFolder::S3Side() const {
    auto side = std::make_shared<TFolderSource>();
    side->DeviceType = DEVICE_S3;
    side->FolerAllName = TrimmedText(edit_S3addr);
    side->UserName = TrimmedText(edit_username);
    side->PWD = TrimmedText(Edit_userpwd);
    side->FactTime = chkUseSSL->isChecked() ? 1 : 0;
    return side;
}

std::string TFSelectFolder::S3BaseUrl() const {
    return (chkUseSSL->isChecked() ? "https://" : "http://") +
           ParseS3Address(TrimmedText(edit_S3addr)).Endpoint;
}

QTreeWidgetItem* TFSelectFolder::S3TopNode() {
    if (tv_s3->topLevelItemCount() == 0) AddNode(tv_s3, nullptr, S3BaseUrl(), "/", IMAGE_ALL);
    return tv_s3->topLevelItem(0);
}

void TFSelectFolder::bt_S3connectClick() {
    if (m_Busy) return;
    const TFolderSourceRef side = S3Side();
    auto listed = std::make_shared<bool>(false);
    auto names = std::make_shared<std::vector<std::string>>();
    auto error = std::make_shared<std::vector<std::string>>();
    if (!Call(DEVICE_S3, [side, listed, names, error](TFileOper& O) {
            O.FFolderSource = side;
            if (IS3Browser* browser = S3BrowserOf(O)) {
                *listed = browser->ListBuckets(*names);
                if (!*listed) *error = browser->GetErrorText();
            }
        }))
        return;
    if (!*listed) {
        S3Failure(QStringLiteral("Cannot list the buckets of ") + Utf8(S3BaseUrl()), *error);
        return;
    }
    tv_s3->clear();
    SelectedBucketNode = nullptr;
    SelectedBucket = ParseS3Address(side->FolerAllName).Bucket;
    QTreeWidgetItem* top = S3TopNode();
    m_BucketsListed = true;
    createbucketButton->parentWidget()->setVisible(CurrentPage() == PAGE_S3);
    if (names->empty()) {
        bt_createbucketClick();
        return;
    }
    for (const std::string& name : *names) {
        QTreeWidgetItem* node = AddNode(tv_s3, top, name, "/" + name, IMAGE_FOLDER, true);
        if (name == SelectedBucket) SelectedBucketNode = node;
    }
    tv_s3->expandAll();
    if (SelectedBucket.empty() || !SelectedBucketNode) return;
    tv_s3->setCurrentItem(SelectedBucketNode);
    tv_s3Click(SelectedBucketNode);
    const std::string prefix = ParseS3Address(side->FolerAllName).Prefix;
    if (!prefix.empty() &&
        !OpenLevels(SelectedBucketNode, prefix, '/', [this](QTreeWidgetItem* N) { tv_s3Click(N); }))
        edit_S3addr->setText(Utf8(side->FolerAllName));
}

void TFSelectFolder::S3Expand(QTreeWidgetItem* Node) {
    const std::string data = NodeData(Node);
    const size_t cut = data.find('/', 1);
    const std::string bucket = data.substr(1, cut == std::string::npos ? std::string::npos : cut - 1);
    const std::string path = cut == std::string::npos ? std::string() : data.substr(cut);
    const TFolderSourceRef side = S3Side();
    auto listed = std::make_shared<bool>(false);
    auto folders = std::make_shared<std::vector<TFileAttri>>();
    auto error = std::make_shared<std::vector<std::string>>();
    if (!Call(DEVICE_S3, [side, bucket, path, listed, folders, error](TFileOper& O) {
            O.FFolderSource = side;
            if (IS3Browser* browser = S3BrowserOf(O)) {
                *listed = browser->ListObjects(bucket, path, *folders);
                if (!*listed) *error = browser->GetErrorText();
            }
        }))
        return;
    if (!*listed) {
        S3Failure(QStringLiteral("Can not open folder:") + Utf8(S3BaseUrl() + data), *error);
        return;
    }
    for (const TFileAttri& f : *folders)
        AddNode(tv_s3, Node, f.Name, JoinNode(data, f.Name, '/'), IMAGE_FOLDER);
    Node->setExpanded(true);
}

void TFSelectFolder::tv_s3Click(QTreeWidgetItem* Node) {
    if (!Node || m_Busy) return;
    const std::string data = NodeData(Node);
    if (data.empty()) return;
    edit_S3addr->setText(Utf8(StripTrailingSlash(S3BaseUrl() + data)));
    if (Node->childCount() == 0 && Node->parent()) S3Expand(Node);
}

void TFSelectFolder::bt_createbucketClick() {
    if (m_Busy) return;
    std::string name;
    if (!AskName(QString::fromUtf8(BUCKET_CAPTION), QString::fromUtf8(BUCKET_CAPTION) + QStringLiteral(":"),
                 name))
        return;
    const TFolderSourceRef side = S3Side();
    auto made = std::make_shared<bool>(false);
    auto error = std::make_shared<std::vector<std::string>>();
    if (!Call(DEVICE_S3, [side, name, made, error](TFileOper& O) {
            O.FFolderSource = side;
            if (IS3Browser* browser = S3BrowserOf(O)) {
                *made = browser->CreateBucket(name);
                if (!*made) *error = browser->GetErrorText();
            }
        }))
        return;
    if (!*made) {
        S3Failure(QStringLiteral("Cannot create the bucket ") + Utf8(name), *error);
        return;
    }
    AddNode(tv_s3, S3TopNode(), name, "/" + name, IMAGE_FOLDER);
    S3TopNode()->setExpanded(true);
}

// ---------------------------------------------------------------------------------------------
// New folders

void TFSelectFolder::bt_NewFolderClick() {
    if (m_Busy) return;
    const int page = CurrentPage();
    if (page == PAGE_SFTP) return;
    const QString caption = QString::fromUtf8(NEW_FOLDER_CAPTION);
    if (page == PAGE_COMPUTER) {
        const std::string base = TrimmedText(Edit_Address);
        std::string name;
        if (!AskName(caption, QStringLiteral("Create a new folder \r\n") + Utf8(base), name)) return;
        const std::string path = JoinNode(base, name, '/');
        // Only below a folder given in full: a relative path would land wherever the program runs.
        const int err = base.starts_with('/') ? MakeFolders(path) : EINVAL;
        if (err != 0) FailureBox(QStringLiteral("Cannot create the folder ") + Utf8(path), err);
        return;
    }
    QTreeWidget* trees[PAGE_COUNT] = {nullptr, tvnet, tvFtp, nullptr, webdavtv, tvWM, tv_s3};
    QLineEdit* edits[PAGE_COUNT] = {nullptr,         edit_networkaddr, Edit_ftpip, nullptr,
                                    edit_webdavaddr, edit_wmaddr,      edit_S3addr};
    QTreeWidgetItem* node = trees[page]->currentItem();
    if (!node) return;
    if (page == PAGE_S3 && !node->parent()) {
        ShowMessageBox(QStringLiteral("Select a bucket or a folder first."), TIP, MB_ICONINFORMATION);
        return;
    }
    const std::string address = TrimmedText(edits[page]);
    std::string name;
    if (!AskName(caption,
                 QStringLiteral("Enter a name for new folder to create in \r\n") + Utf8(Shown(address)),
                 name))
        return;
    const std::string data = NodeData(node);
    // Nothing is stored for an S3 folder: it comes into being with the first file put below it.
    if (page == PAGE_S3) {
        AddNode(tv_s3, node, name, JoinNode(data, name, '/'), IMAGE_FOLDER);
        node->setExpanded(true);
        return;
    }
    auto side = std::make_shared<TFolderSource>();
    side->FolerAllName = address;
    int32_t kind = DEVICE_NETWORK;
    switch (page) {
        case PAGE_NETWORK:
            side->UserName = TrimmedText(Edit_ntUser);
            side->PWD = TrimmedText(Edit_NtPwd);
            break;
        case PAGE_FTP:
            if (!FtpSource) return;
            kind = DEVICE_FTP;
            side->UserName = FtpSource->UserName;
            side->PWD = FtpSource->PWD;
            break;
        case PAGE_WEBDAV:
            kind = DEVICE_WEBDAV;
            side->UserName = TrimmedText(Edit_webdavUser);
            side->PWD = TrimmedText(Edit_webdavPWD);
            break;
        default:
            kind = DEVICE_MOBILE;
            break;
    }
    side->DeviceType = kind;
    auto result = std::make_shared<int32_t>(-1);
    auto reason = std::make_shared<std::string>();
    if (!Call(kind, [side, name, result, reason](TFileOper& O) {
            O.FFolderSource = side;
            if (IFtpBrowser* ftp = FtpBrowserOf(O)) ftp->ParseUrl();
            *result = O.Connect();
            if (*result == 0) *result = O.MakeDir("/" + name);
            *reason = O.FailureText;
        }))
        return;
    if (*result != 0) {
        FailureBox(QStringLiteral("Cannot create the folder ") + Utf8(name) + QStringLiteral(" in ") +
                       Utf8(Shown(address)),
                   *result, *reason);
        return;
    }
    std::string childData;
    switch (page) {
        case PAGE_NETWORK:
            childData = JoinNode(address, name, '\\');
            break;
        case PAGE_FTP:
            childData = JoinNode(RootPath(address), name, '/') + "/";
            break;
        case PAGE_WEBDAV:
            childData = JoinNode(StripTrailingSlash(address), name, '/');
            break;
        default:
            childData = JoinNode(data, name, '\\');
            break;
    }
    AddNode(trees[page], node, name, childData, IMAGE_FOLDER);
    node->setExpanded(true);
}

}  // namespace bfs
