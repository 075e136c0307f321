<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name></name>
    <message id="connectingToStream">
        <source>Connecting to stream…</source>
        <translation>Connecting to stream…</translation>
    </message>
    <message id="unstableStream">
        <source>Unstable stream ({error}).</source>
        <translation>Unstable stream ({error}).</translation>
    </message>
    <message id="shareMyScreen">
        <source>Share my screen</source>
        <translation>Share my screen</translation>
    </message>
    <message id="screenSharingTitle">
        <source>Screen sharing</source>
        <translation>Screen sharing</translation>
    </message>
    <message id="screenShareExplanation">
        <source>Session participants can see your screen in real time.</source>
        <translation>Session participants can see your screen in real time.</translation>
    </message>
    <message id="streamQuality">
        <source>Stream quality</source>
        <translation>Stream quality</translation>
    </message>
    <message id="presetLowLatency">
        <source>Low latency</source>
        <translation>Low latency</translation>
    </message>
    <message id="presetQuality">
        <source>Balanced quality</source>
        <translation>Balanced quality</translation>
    </message>
    <message id="presetCustom">
        <source>Custom</source>
        <translation>Custom</translation>
    </message>
    <message id="screenShareSettingsSummary">
        <source>Resolution {width}x{height} • JPEG {jpegQuality} • {fps} fps • Refresh {refreshMs} ms</source>
        <translation>Resolution {width}x{height} • JPEG {jpegQuality} • {fps} fps • Refresh {refreshMs} ms</translation>
    </message>
    <message id="sharingInProgress">
        <source>Sharing in progress</source>
        <translation>Sharing in progress</translation>
    </message>
    <message id="stopSharingButton">
        <source>Stop sharing</source>
        <translation>Stop sharing</translation>
    </message>
    <message id="screenShareUnavailable">
        <source>Screen sharing unavailable on macOS.</source>
        <translation>Screen sharing unavailable on macOS.</translation>
    </message>
    <message id="startSharingButton">
        <source>Start sharing</source>
        <translation>Start sharing</translation>
    </message>
    <message id="openViewerButton">
        <source>Open viewer</source>
        <translation>Open viewer</translation>
    </message>
    <message id="hostAddressMissing">
        <source>Host address unknown</source>
        <translation>Host address unknown</translation>
    </message>
    <message id="unableToOpen">
        <source>Unable to open {url}</source>
        <translation>Unable to open {url}</translation>
    </message>
    <message id="sessionNameFromCode">
        <source>Session {code}</source>
        <translation>Session {code}</translation>
    </message>
    <message id="quickSendTitle">
        <source>Share</source>
        <translation>Share</translation>
    </message>
    <message id="language">
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message id="languageSystem">
        <source>System default</source>
        <translation>System default</translation>
    </message>
    <message id="languageEnglish">
        <source>English</source>
        <translation>English</translation>
    </message>
    <message id="languageFrench">
        <source>French</source>
        <translation>French</translation>
    </message>
    <message id="languageArabic">
        <source>Arabic</source>
        <translation>Arabic</translation>
    </message>
    <message id="languageSpanish">
        <source>Spanish</source>
        <translation>Spanish</translation>
    </message>
    <message id="chooseLanguage">
        <source>Choose your preferred language</source>
        <translation>Choose your preferred language</translation>
    </message>
    <message id="send">
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message id="sessionInProgress">
        <source>Session in progress</source>
        <translation>Session in progress</translation>
    </message>
    <message id="searching">
        <source>Searching...</source>
        <translation>Searching...</translation>
    </message>
    <message id="homeFootnote">
        <source>Secure local sharing • No signup</source>
        <translation>Secure local sharing • No signup</translation>
    </message>
    <message id="homeTagline">
        <source>Fast local transfer • Wi-Fi direct</source>
        <translation>Fast local transfer • Wi-Fi direct</translation>
    </message>
    <message id="hostAddressUnresolved">
        <source>Host address unresolved</source>
        <translation>Host address unresolved</translation>
    </message>
    <message id="close">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="networkDiagnosticsTitle">
        <source>Network diagnostics</source>
        <translation>Network diagnostics</translation>
    </message>
    <message id="localIpLabel">
        <source>Local IP: {addresses}</source>
        <translation>Local IP: {addresses}</translation>
    </message>
    <message id="localNetworkLoading">
        <source>Local network…</source>
        <translation>Local network…</translation>
    </message>
    <message id="localNetwork">
        <source>Local network</source>
        <translation>Local network</translation>
    </message>
    <message id="unavailable">
        <source>Unavailable</source>
        <translation>Unavailable</translation>
    </message>
    <message id="hostLeftSession">
        <source>The host has left the session.</source>
        <translation>The host has left the session.</translation>
    </message>
    <message id="participantsCount">
        <source>Participants ({count})</source>
        <translation>Participants ({count})</translation>
    </message>
    <message id="filesAction">
        <source>Files</source>
        <translation>Files</translation>
    </message>
    <message id="folderAction">
        <source>Folder</source>
        <translation>Folder</translation>
    </message>
    <message id="stealthAction">
        <source>Stealth</source>
        <translation>Stealth</translation>
    </message>
    <message id="anonymousEnabled">
        <source>Anonymous enabled</source>
        <translation>Anonymous enabled</translation>
    </message>
    <message id="anonymousMode">
        <source>Anonymous mode</source>
        <translation>Anonymous mode</translation>
    </message>
    <message id="qrCodeAction">
        <source>QR code</source>
        <translation>QR code</translation>
    </message>
    <message id="leaveSession">
        <source>Leave session</source>
        <translation>Leave session</translation>
    </message>
    <message id="queueAction">
        <source>Queue</source>
        <translation>Queue</translation>
    </message>
    <message id="receiveOnlyEnabled">
        <source>Receive-only mode enabled</source>
        <translation>Receive-only mode enabled</translation>
    </message>
    <message id="receiveOnlyDisabled">
        <source>Receive-only mode disabled</source>
        <translation>Receive-only mode disabled</translation>
    </message>
    <message id="settings">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="endSession">
        <source>End session</source>
        <translation>End session</translation>
    </message>
    <message id="defaultUserName">
        <source>User</source>
        <translation>User</translation>
    </message>
    <message id="fileFallbackName">
        <source>file</source>
        <translation>file</translation>
    </message>
    <message id="filesReceptionTitle">
        <source>File reception</source>
        <translation>File reception</translation>
    </message>
    <message id="batchOfferMessage">
        <source>{name} wants to send you {count} file(s):</source>
        <translation>{name} wants to send you {count} file(s):</translation>
    </message>
    <message id="batchTotal">
        <source>📦 Total: {size}</source>
        <translation>📦 Total: {size}</translation>
    </message>
    <message id="decline">
        <source>Decline</source>
        <translation>Decline</translation>
    </message>
    <message id="accept">
        <source>Accept</source>
        <translation>Accept</translation>
    </message>
    <message id="fileReceptionTitle">
        <source>File reception</source>
        <translation>File reception</translation>
    </message>
    <message id="singleOfferMessage">
        <source>{name} wants to send you a file:</source>
        <translation>{name} wants to send you a file:</translation>
    </message>
    <message id="fileSizeLabel">
        <source>Size: {size}</source>
        <translation>Size: {size}</translation>
    </message>
    <message id="acceptAll">
        <source>Accept all</source>
        <translation>Accept all</translation>
    </message>
    <message id="noActiveSession">
        <source>No active session.</source>
        <translation>No active session.</translation>
    </message>
    <message id="maskedDevice">
        <source>Masked device</source>
        <translation>Masked device</translation>
    </message>
    <message id="sendingInProgress">
        <source>Sending in progress...</source>
        <translation>Sending in progress...</translation>
    </message>
    <message id="othersReceiveOnly">
        <source>Other participants are in "Receive only" mode.</source>
        <translation>Other participants are in "Receive only" mode.</translation>
    </message>
    <message id="noOtherParticipants">
        <source>No other participants available.</source>
        <translation>No other participants available.</translation>
    </message>
    <message id="recipientsTitle">
        <source>Recipients</source>
        <translation>Recipients</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="folderEmpty">
        <source>The selected folder is empty.</source>
        <translation>The selected folder is empty.</translation>
    </message>
    <message id="folderPickUnavailable">
        <source>Folder selection is unavailable on this device.</source>
        <translation>Folder selection is unavailable on this device.</translation>
    </message>
    <message id="readyToShare">
        <source>Ready to share</source>
        <translation>Ready to share</translation>
    </message>
    <message id="dragPanelHint">
        <source>Drag the bottom panel to see transfers</source>
        <translation>Drag the bottom panel to see transfers</translation>
    </message>
    <message id="me">
        <source>Me</source>
        <translation>Me</translation>
    </message>
    <message id="recipientFallback">
        <source>recipient</source>
        <translation>recipient</translation>
    </message>
    <message id="statusCancelled">
        <source>Cancelled</source>
        <translation>Cancelled</translation>
    </message>
    <message id="statusFailed">
        <source>Failed</source>
        <translation>Failed</translation>
    </message>
    <message id="statusCompleted">
        <source>Completed</source>
        <translation>Completed</translation>
    </message>
    <message id="statusInProgress">
        <source>In progress</source>
        <translation>In progress</translation>
    </message>
    <message id="statusPending">
        <source>Pending</source>
        <translation>Pending</translation>
    </message>
    <message id="filterAll">
        <source>All</source>
        <translation>All</translation>
    </message>
    <message id="filterReceived">
        <source>Received</source>
        <translation>Received</translation>
    </message>
    <message id="filterSent">
        <source>Sent</source>
        <translation>Sent</translation>
    </message>
    <message id="noTransfersYet">
        <source>No transfers yet</source>
        <translation>No transfers yet</translation>
    </message>
    <message id="errorRefusedOrTimeout">
        <source>Transfer refused or timed out</source>
        <translation>Transfer refused or timed out</translation>
    </message>
    <message id="errorMissingEndpoint">
        <source>Recipient missing endpoint (hostAddress/filePort)</source>
        <translation>Recipient missing endpoint (hostAddress/filePort)</translation>
    </message>
    <message id="errorMissingTransferId">
        <source>Missing transfer ID</source>
        <translation>Missing transfer ID</translation>
    </message>
    <message id="errorSizeMismatch">
        <source>Size mismatch</source>
        <translation>Size mismatch</translation>
    </message>
    <message id="errorIncomplete">
        <source>Transfer incomplete</source>
        <translation>Transfer incomplete</translation>
    </message>
    <message id="errorTransferException">
        <source>Transfer exception</source>
        <translation>Transfer exception</translation>
    </message>
    <message id="errorSend">
        <source>Send error: {detail}</source>
        <translation>Send error: {detail}</translation>
    </message>
    <message id="errorHashMismatch">
        <source>Hash mismatch</source>
        <translation>Hash mismatch</translation>
    </message>
    <message id="errorFileNotFound">
        <source>File not found</source>
        <translation>File not found</translation>
    </message>
    <message id="nameWithYou">
        <source>{name} (You)</source>
        <translation>{name} (You)</translation>
    </message>
    <message id="anonymousNumbered">
        <source>Anonymous {number}</source>
        <translation>Anonymous {number}</translation>
    </message>
    <message id="anonymous">
        <source>Anonymous</source>
        <translation>Anonymous</translation>
    </message>
    <message id="aParticipant">
        <source>A participant</source>
        <translation>A participant</translation>
    </message>
    <message id="screenShareInviteTitle">
        <source>Screen sharing invitation</source>
        <translation>Screen sharing invitation</translation>
    </message>
    <message id="screenShareInviteMessage">
        <source>{name} wants to share their screen. Accept?</source>
        <translation>{name} wants to share their screen. Accept?</translation>
    </message>
    <message id="sharedScreenTitle">
        <source>Shared screen</source>
        <translation>Shared screen</translation>
    </message>
    <message id="qrInviteTitle">
        <source>QR Code Invite</source>
        <translation>QR Code Invite</translation>
    </message>
    <message id="qrScanToJoin">
        <source>Scan to join the session</source>
        <translation>Scan to join the session</translation>
    </message>
    <message id="sessionCodeLabel">
        <source>Code: {code}</source>
        <translation>Code: {code}</translation>
    </message>
    <message id="screenShareSettingsTitle">
        <source>Screen share settings</source>
        <translation>Screen share settings</translation>
    </message>
    <message id="currentPreset">
        <source>Current mode: {preset}</source>
        <translation>Current mode: {preset}</translation>
    </message>
    <message id="presets">
        <source>Presets</source>
        <translation>Presets</translation>
    </message>
    <message id="advancedSettings">
        <source>Advanced settings</source>
        <translation>Advanced settings</translation>
    </message>
    <message id="captureWidthLabel">
        <source>Capture width</source>
        <translation>Capture width</translation>
    </message>
    <message id="captureHeightLabel">
        <source>Capture height</source>
        <translation>Capture height</translation>
    </message>
    <message id="jpegQualityLabel">
        <source>JPEG quality</source>
        <translation>JPEG quality</translation>
    </message>
    <message id="targetFpsLabel">
        <source>Target FPS</source>
        <translation>Target FPS</translation>
    </message>
    <message id="viewerRefreshLabel">
        <source>Viewer refresh</source>
        <translation>Viewer refresh</translation>
    </message>
    <!-- Home, network diagnostics and session screen -->
    <message id="screenAction">
        <source>Screen</source>
        <translation>Screen</translation>
    </message>
    <message id="featureComesLater">
        <source>This comes in a later version.</source>
        <translation>This comes in a later version.</translation>
    </message>
    <message id="back">
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message id="moreOptions">
        <source>More options</source>
        <translation>More options</translation>
    </message>
    <message id="receiveOnlyParticipant">
        <source>{name} only receives</source>
        <translation>{name} only receives</translation>
    </message>
    <message id="networkInterfaceLabel">
        <source>Interface: {name}</source>
        <translation>Interface: {name}</translation>
    </message>
    <message id="wifiNetworkLabel">
        <source>Wi-Fi network: {name}</source>
        <translation>Wi-Fi network: {name}</translation>
    </message>
    <message id="unknownValue">
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <!-- Screen sharing -->
    <message id="snapshotShareUnavailable">
        <source>Sharing as snapshots is unavailable on this computer; the session&apos;s Screen button shares your screen live.</source>
        <translation>Sharing as snapshots is unavailable on this computer; the session&apos;s Screen button shares your screen live.</translation>
    </message>
    <!-- Join links -->
    <message id="joinLinkUnusable">
        <source>This link cannot be used to join a session.</source>
        <translation>This link cannot be used to join a session.</translation>
    </message>
    <message id="openFolder">
        <source>Open folder</source>
        <translation>Open folder</translation>
    </message>
    <message id="fileReceivedTitle">
        <source>File received</source>
        <translation>File received</translation>
    </message>
    <message id="fileReceivedBody">
        <source>{name} from {sender}</source>
        <translation>{name} from {sender}</translation>
    </message>
    <message id="filesReceivedBody">
        <source>{count} files from {sender}</source>
        <translation>{count} files from {sender}</translation>
    </message>
    <message id="dropToSend">
        <source>Drop files or folders here to send them</source>
        <translation>Drop files or folders here to send them</translation>
    </message>
</context>
</TS>
