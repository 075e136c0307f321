<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar" sourcelanguage="en">
<context>
    <name></name>
    <message id="connectingToStream">
        <source>Connecting to stream…</source>
        <translation>جارٍ الاتصال بالبث…</translation>
    </message>
    <message id="unstableStream">
        <source>Unstable stream ({error}).</source>
        <translation>البث غير مستقر ({error}).</translation>
    </message>
    <message id="shareMyScreen">
        <source>Share my screen</source>
        <translation>مشاركة شاشتي</translation>
    </message>
    <message id="screenSharingTitle">
        <source>Screen sharing</source>
        <translation>مشاركة الشاشة</translation>
    </message>
    <message id="screenShareExplanation">
        <source>Session participants can see your screen in real time.</source>
        <translation>يمكن للمشاركين في الجلسة رؤية شاشتك في الوقت الفعلي.</translation>
    </message>
    <message id="streamQuality">
        <source>Stream quality</source>
        <translation>جودة البث</translation>
    </message>
    <message id="presetLowLatency">
        <source>Low latency</source>
        <translation>زمن استجابة منخفض</translation>
    </message>
    <message id="presetQuality">
        <source>Balanced quality</source>
        <translation>جودة متوازنة</translation>
    </message>
    <message id="presetCustom">
        <source>Custom</source>
        <translation>مخصص</translation>
    </message>
    <message id="screenShareSettingsSummary">
        <source>Resolution {width}x{height} • JPEG {jpegQuality} • {fps} fps • Refresh {refreshMs} ms</source>
        <translation>الدقة {width}x{height} • JPEG {jpegQuality} • {fps} إطار/ث • تحديث {refreshMs} مللي ثانية</translation>
    </message>
    <message id="sharingInProgress">
        <source>Sharing in progress</source>
        <translation>المشاركة قيد التشغيل</translation>
    </message>
    <message id="stopSharingButton">
        <source>Stop sharing</source>
        <translation>إيقاف المشاركة</translation>
    </message>
    <message id="screenShareUnavailable">
        <source>Screen sharing unavailable on macOS.</source>
        <translation>مشاركة الشاشة غير متاحة على macOS.</translation>
    </message>
    <message id="startSharingButton">
        <source>Start sharing</source>
        <translation>بدء المشاركة</translation>
    </message>
    <message id="openViewerButton">
        <source>Open viewer</source>
        <translation>فتح العارض</translation>
    </message>
    <message id="hostAddressMissing">
        <source>Host address unknown</source>
        <translation>عنوان المضيف غير معروف</translation>
    </message>
    <message id="unableToOpen">
        <source>Unable to open {url}</source>
        <translation>تعذّر فتح {url}</translation>
    </message>
    <message id="sessionNameFromCode">
        <source>Session {code}</source>
        <translation>جلسة {code}</translation>
    </message>
    <message id="quickSendTitle">
        <source>Share</source>
        <translation>مشاركة</translation>
    </message>
    <message id="language">
        <source>Language</source>
        <translation>اللغة</translation>
    </message>
    <message id="languageSystem">
        <source>System default</source>
        <translation>لغة النظام</translation>
    </message>
    <message id="languageEnglish">
        <source>English</source>
        <translation>الإنجليزية</translation>
    </message>
    <message id="languageFrench">
        <source>French</source>
        <translation>الفرنسية</translation>
    </message>
    <message id="languageArabic">
        <source>Arabic</source>
        <translation>العربية</translation>
    </message>
    <message id="languageSpanish">
        <source>Spanish</source>
        <translation>الإسبانية</translation>
    </message>
    <message id="chooseLanguage">
        <source>Choose your preferred language</source>
        <translation>اختر لغتك المفضلة</translation>
    </message>
    <message id="send">
        <source>Send</source>
        <translation>إرسال</translation>
    </message>
    <message id="sessionInProgress">
        <source>Session in progress</source>
        <translation>جلسة جارية</translation>
    </message>
    <message id="searching">
        <source>Searching...</source>
        <translation>جارٍ البحث...</translation>
    </message>
    <message id="homeFootnote">
        <source>Secure local sharing • No signup</source>
        <translation>مشاركة محلية آمنة • بدون تسجيل</translation>
    </message>
    <message id="homeTagline">
        <source>Fast local transfer • Wi-Fi direct</source>
        <translation>نقل محلي سريع • واي فاي مباشر</translation>
    </message>
    <message id="hostAddressUnresolved">
        <source>Host address unresolved</source>
        <translation>عنوان المضيف غير محدد</translation>
    </message>
    <message id="close">
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
    <message id="networkDiagnosticsTitle">
        <source>Network diagnostics</source>
        <translation>تشخيص الشبكة</translation>
    </message>
    <message id="localIpLabel">
        <source>Local IP: {addresses}</source>
        <translation>IP محلي: {addresses}</translation>
    </message>
    <message id="localNetworkLoading">
        <source>Local network…</source>
        <translation>الشبكة المحلية…</translation>
    </message>
    <message id="localNetwork">
        <source>Local network</source>
        <translation>الشبكة المحلية</translation>
    </message>
    <message id="unavailable">
        <source>Unavailable</source>
        <translation>غير متاح</translation>
    </message>
    <message id="hostLeftSession">
        <source>The host has left the session.</source>
        <translation>غادر المضيف الجلسة.</translation>
    </message>
    <message id="participantsCount">
        <source>Participants ({count})</source>
        <translation>المشاركون ({count})</translation>
    </message>
    <message id="filesAction">
        <source>Files</source>
        <translation>ملفات</translation>
    </message>
    <message id="folderAction">
        <source>Folder</source>
        <translation>مجلد</translation>
    </message>
    <message id="stealthAction">
        <source>Stealth</source>
        <translation>تخفٍّ</translation>
    </message>
    <message id="anonymousEnabled">
        <source>Anonymous enabled</source>
        <translation>تم تفعيل الوضع المجهول</translation>
    </message>
    <message id="anonymousMode">
        <source>Anonymous mode</source>
        <translation>الوضع المجهول</translation>
    </message>
    <message id="qrCodeAction">
        <source>QR code</source>
        <translation>رمز QR</translation>
    </message>
    <message id="leaveSession">
        <source>Leave session</source>
        <translation>مغادرة الجلسة</translation>
    </message>
    <message id="queueAction">
        <source>Queue</source>
        <translation>قائمة الانتظار</translation>
    </message>
    <message id="receiveOnlyEnabled">
        <source>Receive-only mode enabled</source>
        <translation>تم تفعيل وضع الاستقبال فقط</translation>
    </message>
    <message id="receiveOnlyDisabled">
        <source>Receive-only mode disabled</source>
        <translation>تم إيقاف وضع الاستقبال فقط</translation>
    </message>
    <message id="settings">
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message id="endSession">
        <source>End session</source>
        <translation>إنهاء الجلسة</translation>
    </message>
    <message id="defaultUserName">
        <source>User</source>
        <translation>مستخدم</translation>
    </message>
    <message id="fileFallbackName">
        <source>file</source>
        <translation>ملف</translation>
    </message>
    <message id="filesReceptionTitle">
        <source>File reception</source>
        <translation>استلام الملفات</translation>
    </message>
    <message id="batchOfferMessage">
        <source>{name} wants to send you {count} file(s):</source>
        <translation>{name} يريد إرسال {count} ملف/ملفات:</translation>
    </message>
    <message id="batchTotal">
        <source>📦 Total: {size}</source>
        <translation>📦 الإجمالي: {size}</translation>
    </message>
    <message id="decline">
        <source>Decline</source>
        <translation>رفض</translation>
    </message>
    <message id="accept">
        <source>Accept</source>
        <translation>قبول</translation>
    </message>
    <message id="fileReceptionTitle">
        <source>File reception</source>
        <translation>استلام ملف</translation>
    </message>
    <message id="singleOfferMessage">
        <source>{name} wants to send you a file:</source>
        <translation>{name} يريد إرسال ملف:</translation>
    </message>
    <message id="fileSizeLabel">
        <source>Size: {size}</source>
        <translation>الحجم: {size}</translation>
    </message>
    <message id="acceptAll">
        <source>Accept all</source>
        <translation>قبول الكل</translation>
    </message>
    <message id="noActiveSession">
        <source>No active session.</source>
        <translation>لا توجد جلسة نشطة.</translation>
    </message>
    <message id="maskedDevice">
        <source>Masked device</source>
        <translation>جهاز مخفي</translation>
    </message>
    <message id="sendingInProgress">
        <source>Sending in progress...</source>
        <translation>جارٍ الإرسال...</translation>
    </message>
    <message id="othersReceiveOnly">
        <source>Other participants are in "Receive only" mode.</source>
        <translation>المشاركون الآخرون في وضع "استقبال فقط".</translation>
    </message>
    <message id="noOtherParticipants">
        <source>No other participants available.</source>
        <translation>لا يوجد مشاركون آخرون متاحون.</translation>
    </message>
    <message id="recipientsTitle">
        <source>Recipients</source>
        <translation>المستلمون</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message id="folderEmpty">
        <source>The selected folder is empty.</source>
        <translation>المجلد المحدد فارغ.</translation>
    </message>
    <message id="folderPickUnavailable">
        <source>Folder selection is unavailable on this device.</source>
        <translation>اختيار المجلد غير متاح على هذا الجهاز.</translation>
    </message>
    <message id="readyToShare">
        <source>Ready to share</source>
        <translation>جاهز للمشاركة</translation>
    </message>
    <message id="dragPanelHint">
        <source>Drag the bottom panel to see transfers</source>
        <translation>اسحب اللوحة السفلية لعرض عمليات النقل</translation>
    </message>
    <message id="me">
        <source>Me</source>
        <translation>أنا</translation>
    </message>
    <message id="recipientFallback">
        <source>recipient</source>
        <translation>مستلم</translation>
    </message>
    <message id="statusCancelled">
        <source>Cancelled</source>
        <translation>ملغى</translation>
    </message>
    <message id="statusFailed">
        <source>Failed</source>
        <translation>فشل</translation>
    </message>
    <message id="statusCompleted">
        <source>Completed</source>
        <translation>مكتمل</translation>
    </message>
    <message id="statusInProgress">
        <source>In progress</source>
        <translation>قيد التنفيذ</translation>
    </message>
    <message id="statusPending">
        <source>Pending</source>
        <translation>قيد الانتظار</translation>
    </message>
    <message id="filterAll">
        <source>All</source>
        <translation>الكل</translation>
    </message>
    <message id="filterReceived">
        <source>Received</source>
        <translation>المستلمة</translation>
    </message>
    <message id="filterSent">
        <source>Sent</source>
        <translation>المرسلة</translation>
    </message>
    <message id="noTransfersYet">
        <source>No transfers yet</source>
        <translation>لا توجد عمليات نقل بعد</translation>
    </message>
    <message id="errorRefusedOrTimeout">
        <source>Transfer refused or timed out</source>
        <translation>تم رفض النقل أو انتهت المهلة</translation>
    </message>
    <message id="errorMissingEndpoint">
        <source>Recipient missing endpoint (hostAddress/filePort)</source>
        <translation>نقطة اتصال المستلم مفقودة (hostAddress/filePort)</translation>
    </message>
    <message id="errorMissingTransferId">
        <source>Missing transfer ID</source>
        <translation>معرّف النقل مفقود</translation>
    </message>
    <message id="errorSizeMismatch">
        <source>Size mismatch</source>
        <translation>عدم تطابق الحجم</translation>
    </message>
    <message id="errorIncomplete">
        <source>Transfer incomplete</source>
        <translation>النقل غير مكتمل</translation>
    </message>
    <message id="errorTransferException">
        <source>Transfer exception</source>
        <translation>خطأ أثناء النقل</translation>
    </message>
    <message id="errorSend">
        <source>Send error: {detail}</source>
        <translation>خطأ في الإرسال: {detail}</translation>
    </message>
    <message id="errorHashMismatch">
        <source>Hash mismatch</source>
        <translation>عدم تطابق البصمة</translation>
    </message>
    <message id="errorFileNotFound">
        <source>File not found</source>
        <translation>الملف غير موجود</translation>
    </message>
    <message id="nameWithYou">
        <source>{name} (You)</source>
        <translation>{name} (أنت)</translation>
    </message>
    <message id="anonymousNumbered">
        <source>Anonymous {number}</source>
        <translation>مجهول {number}</translation>
    </message>
    <message id="anonymous">
        <source>Anonymous</source>
        <translation>مجهول</translation>
    </message>
    <message id="aParticipant">
        <source>A participant</source>
        <translation>أحد المشاركين</translation>
    </message>
    <message id="screenShareInviteTitle">
        <source>Screen sharing invitation</source>
        <translation>دعوة لمشاركة الشاشة</translation>
    </message>
    <message id="screenShareInviteMessage">
        <source>{name} wants to share their screen. Accept?</source>
        <translation>{name} يريد مشاركة شاشته. هل تريد القبول؟</translation>
    </message>
    <message id="sharedScreenTitle">
        <source>Shared screen</source>
        <translation>الشاشة المشتركة</translation>
    </message>
    <message id="qrInviteTitle">
        <source>QR Code Invite</source>
        <translation>دعوة عبر رمز QR</translation>
    </message>
    <message id="qrScanToJoin">
        <source>Scan to join the session</source>
        <translation>امسح الرمز للانضمام إلى الجلسة</translation>
    </message>
    <message id="sessionCodeLabel">
        <source>Code: {code}</source>
        <translation>الرمز: {code}</translation>
    </message>
    <message id="screenShareSettingsTitle">
        <source>Screen share settings</source>
        <translation>إعدادات مشاركة الشاشة</translation>
    </message>
    <message id="currentPreset">
        <source>Current mode: {preset}</source>
        <translation>الوضع الحالي: {preset}</translation>
    </message>
    <message id="presets">
        <source>Presets</source>
        <translation>الإعدادات المسبقة</translation>
    </message>
    <message id="advancedSettings">
        <source>Advanced settings</source>
        <translation>إعدادات متقدمة</translation>
    </message>
    <message id="captureWidthLabel">
        <source>Capture width</source>
        <translation>عرض الالتقاط</translation>
    </message>
    <message id="captureHeightLabel">
        <source>Capture height</source>
        <translation>ارتفاع الالتقاط</translation>
    </message>
    <message id="jpegQualityLabel">
        <source>JPEG quality</source>
        <translation>جودة JPEG</translation>
    </message>
    <message id="targetFpsLabel">
        <source>Target FPS</source>
        <translation>الإطارات المستهدفة في الثانية</translation>
    </message>
    <message id="viewerRefreshLabel">
        <source>Viewer refresh</source>
        <translation>تحديث العارض</translation>
    </message>
    <!-- Home, network diagnostics and session screen -->
    <message id="screenAction">
        <source>Screen</source>
        <translation>الشاشة</translation>
    </message>
    <message id="featureComesLater">
        <source>This comes in a later version.</source>
        <translation>هذه الميزة ستتوفر في إصدار لاحق.</translation>
    </message>
    <message id="back">
        <source>Back</source>
        <translation>رجوع</translation>
    </message>
    <message id="moreOptions">
        <source>More options</source>
        <translation>خيارات إضافية</translation>
    </message>
    <message id="receiveOnlyParticipant">
        <source>{name} only receives</source>
        <translation>{name} يستقبل فقط</translation>
    </message>
    <message id="networkInterfaceLabel">
        <source>Interface: {name}</source>
        <translation>الواجهة: {name}</translation>
    </message>
    <message id="wifiNetworkLabel">
        <source>Wi-Fi network: {name}</source>
        <translation>شبكة Wi-Fi: {name}</translation>
    </message>
    <message id="unknownValue">
        <source>Unknown</source>
        <translation>غير معروف</translation>
    </message>
    <!-- Screen sharing -->
    <message id="snapshotShareUnavailable">
        <source>Sharing as snapshots is unavailable on this computer; the session&apos;s Screen button shares your screen live.</source>
        <translation>المشاركة بلقطات ثابتة غير متاحة على هذا الحاسوب؛ يشارك زر الشاشة في الجلسة شاشتك مباشرةً.</translation>
    </message>
    <!-- Join links -->
    <message id="joinLinkUnusable">
        <source>This link cannot be used to join a session.</source>
        <translation>لا يمكن استخدام هذا الرابط للانضمام إلى جلسة.</translation>
    </message>
    <message id="openFolder">
        <source>Open folder</source>
        <translation>فتح المجلد</translation>
    </message>
    <message id="fileReceivedTitle">
        <source>File received</source>
        <translation>تم استلام ملف</translation>
    </message>
    <message id="fileReceivedBody">
        <source>{name} from {sender}</source>
        <translation>{name} من {sender}</translation>
    </message>
    <message id="filesReceivedBody">
        <source>{count} files from {sender}</source>
        <translation>{count} ملفات من {sender}</translation>
    </message>
    <message id="dropToSend">
        <source>Drop files or folders here to send them</source>
        <translation>أفلت الملفات أو المجلدات هنا لإرسالها</translation>
    </message>
</context>
</TS>
