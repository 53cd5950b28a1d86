#include "shell/NewTextPage.h"

#include "Theme.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include "harness/ChatSubject.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

PasteEditor::PasteEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(true);
    setFont(Theme::readingFont(19));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, Theme::ink());
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    setAccessibleName(QStringLiteral("Text"));
}

QString PasteEditor::text() const {
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void PasteEditor::insertFromMimeData(const QMimeData* source) {
    QPlainTextEdit::insertFromMimeData(source);
    if (!dropping_)
        Q_EMIT pasted(text());
}

void PasteEditor::dropEvent(QDropEvent* event) {
    dropping_ = true;
    QPlainTextEdit::dropEvent(event);
    dropping_ = false;
}

void PasteEditor::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers().testFlag(Qt::ControlModifier)) {
        Q_EMIT startRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

NewTextPage::NewTextPage(AppModel& app, Tab tab, QWidget* parent)
    : QWidget(parent), app_(app), tab_(std::move(tab)) {
    setAccessibleName(QStringLiteral("New text"));
    auto* centre = new QHBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setMaximumWidth(660 + 64);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(32, 32, 32, 16);
    box->setSpacing(12);

    editor_ = new PasteEditor(column);
    box->addWidget(editor_, 1);

    // Over the editor's top-leading corner while it is empty; clicks go through to the editor.
    placeholder_ = new QWidget(editor_->viewport());
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hint = new QVBoxLayout(placeholder_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    auto* first = new QLabel(QStringLiteral("Paste a long text or Markdown in the language you learn."));
    first->setFont(Theme::readingFont(19));
    auto* second = new QLabel(QStringLiteral("Files and PDFs come later."));
    second->setFont(Theme::font(12));
    for (QLabel* line : {first, second}) {
        QPalette colours = line->palette();
        colours.setColor(QPalette::WindowText, Theme::inkMuted());
        line->setPalette(colours);
        // Over the editor's viewport a label would take the viewport's Text colour.
        line->setForegroundRole(QPalette::WindowText);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->setWordWrap(true); // as wide as the editor, however narrow the window
        hint->addWidget(line);
    }
    placeholder_->move(0, 0);
    editor_->viewport()->installEventFilter(this);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    failureLabel_ = new QLabel(column);
    failureLabel_->setFont(Theme::font(12));
    makePlain(*failureLabel_);
    QPalette bad = failureLabel_->palette();
    bad.setColor(QPalette::WindowText, Theme::bad());
    failureLabel_->setPalette(bad);
    failureLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(failureLabel_, 1);
    row->addStretch(0);
    spinner_ = new QProgressBar(column);
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 8);
    spinner_->setAccessibleName(QStringLiteral("Starting"));
    row->addWidget(spinner_);
    start_ = new QPushButton(QStringLiteral("Start"), column);
    start_->setToolTip(QStringLiteral("Start learning from this text (Ctrl+Return)"));
    row->addWidget(start_);
    box->addLayout(row);

    connect(start_, &QPushButton::clicked, this, [this] { start(editor_->text()); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { start(editor_->text()); });
    auto* enter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    enter->setContext(Qt::WidgetWithChildrenShortcut);
    connect(enter, &QShortcut::activated, this, [this] { start(editor_->text()); });
    connect(editor_, &PasteEditor::pasted, this, &NewTextPage::start);
    connect(editor_, &PasteEditor::startRequested, this, [this] { start(editor_->text()); });
    connect(editor_, &QPlainTextEdit::textChanged, this, &NewTextPage::refresh);
    refresh();
}

// The editor has the keyboard as soon as the page shows.
void NewTextPage::showEvent(QShowEvent*) {
    if (focused_)
        return;
    focused_ = true;
    QTimer::singleShot(0, editor_, [editor = editor_] {
        if (editor->isVisible())
            editor->setFocus(Qt::OtherFocusReason);
    });
}

void NewTextPage::start(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || busy_)
        return;
    if (trimmed.size() > maxLength) {
        setFailure(QStringLiteral("The text is too long: Vesk takes at most ") + QString::number(maxLength) +
                   QStringLiteral(" characters."));
        return;
    }
    setBusy(true);
    setFailure(std::nullopt);
    MaterialNew material;
    material.kind = MaterialNew::Kind::text;
    material.via = MaterialNew::Via::paste;
    material.pages = {trimmed.toStdString()};
    // Not stopped when the page goes: the new material's tab opens either way.
    QPointer<NewTextPage> page(this);
    async::start(
        &app_, {}, {},
        [api = app_.api(), material = std::move(material)](std::stop_token stop) {
            return api->createMaterial(material, stop);
        },
        [page, &app = app_, tab = tab_](Material made) {
            app.tabs().replace(tab, QString::fromStdString(made.id));
            if (page)
                page->setBusy(false);
        },
        [page](std::exception_ptr error) {
            if (!page)
                return;
            page->setFailure(QString::fromStdString(learnerMessage(error)));
            page->setBusy(false);
        });
}

void NewTextPage::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void NewTextPage::setFailure(std::optional<QString> failure) {
    failure_ = std::move(failure);
    failureLabel_->setText(failure_.value_or(QString()));
    failureLabel_->setToolTip(plainToolTip(failure_.value_or(QString())));
    failureLabel_->setVisible(failure_.has_value());
}

void NewTextPage::refresh() {
    placeholder_->setVisible(editor_->document()->isEmpty());
    spinner_->setVisible(busy_);
    start_->setEnabled(!busy_ && !editor_->text().trimmed().isEmpty());
    if (!failure_)
        failureLabel_->hide();
}

bool NewTextPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_->viewport() && event->type() == QEvent::Resize) {
        const int width = editor_->viewport()->width();
        placeholder_->resize(width, placeholder_->heightForWidth(width));
    }
    return QWidget::eventFilter(watched, event);
}

void NewTextPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::paper());
}

} // namespace vesk
