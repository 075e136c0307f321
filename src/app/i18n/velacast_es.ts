<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name></name>
    <message id="connectingToStream">
        <source>Connecting to stream…</source>
        <translation>Conectando con la transmisión…</translation>
    </message>
    <message id="unstableStream">
        <source>Unstable stream ({error}).</source>
        <translation>Flujo inestable ({error}).</translation>
    </message>
    <message id="shareMyScreen">
        <source>Share my screen</source>
        <translation>Compartir mi pantalla</translation>
    </message>
    <message id="screenSharingTitle">
        <source>Screen sharing</source>
        <translation>Compartir pantalla</translation>
    </message>
    <message id="screenShareExplanation">
        <source>Session participants can see your screen in real time.</source>
        <translation>Los participantes de la sesión pueden ver tu pantalla en tiempo real.</translation>
    </message>
    <message id="streamQuality">
        <source>Stream quality</source>
        <translation>Calidad de la transmisión</translation>
    </message>
    <message id="presetLowLatency">
        <source>Low latency</source>
        <translation>Baja latencia</translation>
    </message>
    <message id="presetQuality">
        <source>Balanced quality</source>
        <translation>Calidad equilibrada</translation>
    </message>
    <message id="presetCustom">
        <source>Custom</source>
        <translation>Personalizado</translation>
    </message>
    <message id="screenShareSettingsSummary">
        <source>Resolution {width}x{height} • JPEG {jpegQuality} • {fps} fps • Refresh {refreshMs} ms</source>
        <translation>Resolución {width}x{height} • JPEG {jpegQuality} • {fps} fps • Refresco {refreshMs} ms</translation>
    </message>
    <message id="sharingInProgress">
        <source>Sharing in progress</source>
        <translation>Compartiendo...</translation>
    </message>
    <message id="stopSharingButton">
        <source>Stop sharing</source>
        <translation>Dejar de compartir</translation>
    </message>
    <message id="screenShareUnavailable">
        <source>Screen sharing unavailable on macOS.</source>
        <translation>Compartir pantalla no disponible en macOS.</translation>
    </message>
    <message id="startSharingButton">
        <source>Start sharing</source>
        <translation>Empezar a compartir</translation>
    </message>
    <message id="openViewerButton">
        <source>Open viewer</source>
        <translation>Abrir el visor</translation>
    </message>
    <message id="hostAddressMissing">
        <source>Host address unknown</source>
        <translation>Dirección del anfitrión desconocida</translation>
    </message>
    <message id="unableToOpen">
        <source>Unable to open {url}</source>
        <translation>No se puede abrir {url}</translation>
    </message>
    <message id="sessionNameFromCode">
        <source>Session {code}</source>
        <translation>Sesión {code}</translation>
    </message>
    <message id="quickSendTitle">
        <source>Share</source>
        <translation>Compartir</translation>
    </message>
    <message id="language">
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message id="languageSystem">
        <source>System default</source>
        <translation>Idioma del sistema</translation>
    </message>
    <message id="languageEnglish">
        <source>English</source>
        <translation>Inglés</translation>
    </message>
    <message id="languageFrench">
        <source>French</source>
        <translation>Francés</translation>
    </message>
    <message id="languageArabic">
        <source>Arabic</source>
        <translation>Árabe</translation>
    </message>
    <message id="languageSpanish">
        <source>Spanish</source>
        <translation>Español</translation>
    </message>
    <message id="chooseLanguage">
        <source>Choose your preferred language</source>
        <translation>Elige tu idioma preferido</translation>
    </message>
    <message id="send">
        <source>Send</source>
        <translation>Enviar</translation>
    </message>
    <message id="sessionInProgress">
        <source>Session in progress</source>
        <translation>Sesión en curso</translation>
    </message>
    <message id="searching">
        <source>Searching...</source>
        <translation>Buscando...</translation>
    </message>
    <message id="homeFootnote">
        <source>Secure local sharing • No signup</source>
        <translation>Uso compartido local seguro • Sin registro</translation>
    </message>
    <message id="homeTagline">
        <source>Fast local transfer • Wi-Fi direct</source>
        <translation>Transferencia local rápida • Wi-Fi directo</translation>
    </message>
    <message id="hostAddressUnresolved">
        <source>Host address unresolved</source>
        <translation>Dirección del anfitrión sin resolver</translation>
    </message>
    <message id="close">
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message id="networkDiagnosticsTitle">
        <source>Network diagnostics</source>
        <translation>Diagnóstico de red</translation>
    </message>
    <message id="localIpLabel">
        <source>Local IP: {addresses}</source>
        <translation>IP local: {addresses}</translation>
    </message>
    <message id="localNetworkLoading">
        <source>Local network…</source>
        <translation>Red local…</translation>
    </message>
    <message id="localNetwork">
        <source>Local network</source>
        <translation>Red local</translation>
    </message>
    <message id="unavailable">
        <source>Unavailable</source>
        <translation>No disponible</translation>
    </message>
    <message id="hostLeftSession">
        <source>The host has left the session.</source>
        <translation>El anfitrión ha salido de la sesión.</translation>
    </message>
    <message id="participantsCount">
        <source>Participants ({count})</source>
        <translation>Participantes ({count})</translation>
    </message>
    <message id="filesAction">
        <source>Files</source>
        <translation>Archivos</translation>
    </message>
    <message id="folderAction">
        <source>Folder</source>
        <translation>Carpeta</translation>
    </message>
    <message id="stealthAction">
        <source>Stealth</source>
        <translation>Discreto</translation>
    </message>
    <message id="anonymousEnabled">
        <source>Anonymous enabled</source>
        <translation>Anonimato activado</translation>
    </message>
    <message id="anonymousMode">
        <source>Anonymous mode</source>
        <translation>Modo anónimo</translation>
    </message>
    <message id="qrCodeAction">
        <source>QR code</source>
        <translation>Código QR</translation>
    </message>
    <message id="leaveSession">
        <source>Leave session</source>
        <translation>Salir de la sesión</translation>
    </message>
    <message id="queueAction">
        <source>Queue</source>
        <translation>Cola</translation>
    </message>
    <message id="receiveOnlyEnabled">
        <source>Receive-only mode enabled</source>
        <translation>Modo solo recepción activado</translation>
    </message>
    <message id="receiveOnlyDisabled">
        <source>Receive-only mode disabled</source>
        <translation>Modo solo recepción desactivado</translation>
    </message>
    <message id="settings">
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message id="endSession">
        <source>End session</source>
        <translation>Finalizar la sesión</translation>
    </message>
    <message id="defaultUserName">
        <source>User</source>
        <translation>Usuario</translation>
    </message>
    <message id="fileFallbackName">
        <source>file</source>
        <translation>archivo</translation>
    </message>
    <message id="filesReceptionTitle">
        <source>File reception</source>
        <translation>Recepción de archivos</translation>
    </message>
    <message id="batchOfferMessage">
        <source>{name} wants to send you {count} file(s):</source>
        <translation>{name} quiere enviarte {count} archivo(s):</translation>
    </message>
    <message id="batchTotal">
        <source>📦 Total: {size}</source>
        <translation>📦 Total: {size}</translation>
    </message>
    <message id="decline">
        <source>Decline</source>
        <translation>Rechazar</translation>
    </message>
    <message id="accept">
        <source>Accept</source>
        <translation>Aceptar</translation>
    </message>
    <message id="fileReceptionTitle">
        <source>File reception</source>
        <translation>Recepción de archivo</translation>
    </message>
    <message id="singleOfferMessage">
        <source>{name} wants to send you a file:</source>
        <translation>{name} quiere enviarte un archivo:</translation>
    </message>
    <message id="fileSizeLabel">
        <source>Size: {size}</source>
        <translation>Tamaño: {size}</translation>
    </message>
    <message id="acceptAll">
        <source>Accept all</source>
        <translation>Aceptar todo</translation>
    </message>
    <message id="noActiveSession">
        <source>No active session.</source>
        <translation>No hay ninguna sesión activa.</translation>
    </message>
    <message id="maskedDevice">
        <source>Masked device</source>
        <translation>Dispositivo oculto</translation>
    </message>
    <message id="sendingInProgress">
        <source>Sending in progress...</source>
        <translation>Enviando...</translation>
    </message>
    <message id="othersReceiveOnly">
        <source>Other participants are in "Receive only" mode.</source>
        <translation>Los demás participantes están en modo "Solo recepción".</translation>
    </message>
    <message id="noOtherParticipants">
        <source>No other participants available.</source>
        <translation>No hay otros participantes disponibles.</translation>
    </message>
    <message id="recipientsTitle">
        <source>Recipients</source>
        <translation>Destinatarios</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message id="folderEmpty">
        <source>The selected folder is empty.</source>
        <translation>La carpeta seleccionada está vacía.</translation>
    </message>
    <message id="folderPickUnavailable">
        <source>Folder selection is unavailable on this device.</source>
        <translation>La selección de carpetas no está disponible en este dispositivo.</translation>
    </message>
    <message id="readyToShare">
        <source>Ready to share</source>
        <translation>Listo para compartir</translation>
    </message>
    <message id="dragPanelHint">
        <source>Drag the bottom panel to see transfers</source>
        <translation>Desliza el panel inferior para ver las transferencias</translation>
    </message>
    <message id="me">
        <source>Me</source>
        <translation>Yo</translation>
    </message>
    <message id="recipientFallback">
        <source>recipient</source>
        <translation>destinatario</translation>
    </message>
    <message id="statusCancelled">
        <source>Cancelled</source>
        <translation>Cancelado</translation>
    </message>
    <message id="statusFailed">
        <source>Failed</source>
        <translation>Fallido</translation>
    </message>
    <message id="statusCompleted">
        <source>Completed</source>
        <translation>Completado</translation>
    </message>
    <message id="statusInProgress">
        <source>In progress</source>
        <translation>En curso</translation>
    </message>
    <message id="statusPending">
        <source>Pending</source>
        <translation>Pendiente</translation>
    </message>
    <message id="filterAll">
        <source>All</source>
        <translation>Todos</translation>
    </message>
    <message id="filterReceived">
        <source>Received</source>
        <translation>Recibidos</translation>
    </message>
    <message id="filterSent">
        <source>Sent</source>
        <translation>Enviados</translation>
    </message>
    <message id="noTransfersYet">
        <source>No transfers yet</source>
        <translation>Aún no hay transferencias</translation>
    </message>
    <message id="errorRefusedOrTimeout">
        <source>Transfer refused or timed out</source>
        <translation>Transferencia rechazada o tiempo agotado</translation>
    </message>
    <message id="errorMissingEndpoint">
        <source>Recipient missing endpoint (hostAddress/filePort)</source>
        <translation>Falta el punto de acceso del destinatario (hostAddress/filePort)</translation>
    </message>
    <message id="errorMissingTransferId">
        <source>Missing transfer ID</source>
        <translation>Falta el identificador de la transferencia</translation>
    </message>
    <message id="errorSizeMismatch">
        <source>Size mismatch</source>
        <translation>El tamaño no coincide</translation>
    </message>
    <message id="errorIncomplete">
        <source>Transfer incomplete</source>
        <translation>Transferencia incompleta</translation>
    </message>
    <message id="errorTransferException">
        <source>Transfer exception</source>
        <translation>Excepción en la transferencia</translation>
    </message>
    <message id="errorSend">
        <source>Send error: {detail}</source>
        <translation>Error de envío: {detail}</translation>
    </message>
    <message id="errorHashMismatch">
        <source>Hash mismatch</source>
        <translation>El hash no coincide</translation>
    </message>
    <message id="errorFileNotFound">
        <source>File not found</source>
        <translation>Archivo no encontrado</translation>
    </message>
    <message id="nameWithYou">
        <source>{name} (You)</source>
        <translation>{name} (Tú)</translation>
    </message>
    <message id="anonymousNumbered">
        <source>Anonymous {number}</source>
        <translation>Anónimo {number}</translation>
    </message>
    <message id="anonymous">
        <source>Anonymous</source>
        <translation>Anónimo</translation>
    </message>
    <message id="aParticipant">
        <source>A participant</source>
        <translation>Un participante</translation>
    </message>
    <message id="screenShareInviteTitle">
        <source>Screen sharing invitation</source>
        <translation>Invitación para compartir pantalla</translation>
    </message>
    <message id="screenShareInviteMessage">
        <source>{name} wants to share their screen. Accept?</source>
        <translation>{name} quiere compartir su pantalla. ¿Aceptar?</translation>
    </message>
    <message id="sharedScreenTitle">
        <source>Shared screen</source>
        <translation>Pantalla compartida</translation>
    </message>
    <message id="qrInviteTitle">
        <source>QR Code Invite</source>
        <translation>Invitación con código QR</translation>
    </message>
    <message id="qrScanToJoin">
        <source>Scan to join the session</source>
        <translation>Escanea para unirte a la sesión</translation>
    </message>
    <message id="sessionCodeLabel">
        <source>Code: {code}</source>
        <translation>Código: {code}</translation>
    </message>
    <message id="screenShareSettingsTitle">
        <source>Screen share settings</source>
        <translation>Ajustes de pantalla compartida</translation>
    </message>
    <message id="currentPreset">
        <source>Current mode: {preset}</source>
        <translation>Modo actual: {preset}</translation>
    </message>
    <message id="presets">
        <source>Presets</source>
        <translation>Ajustes predefinidos</translation>
    </message>
    <message id="advancedSettings">
        <source>Advanced settings</source>
        <translation>Ajustes avanzados</translation>
    </message>
    <message id="captureWidthLabel">
        <source>Capture width</source>
        <translation>Ancho de captura</translation>
    </message>
    <message id="captureHeightLabel">
        <source>Capture height</source>
        <translation>Alto de captura</translation>
    </message>
    <message id="jpegQualityLabel">
        <source>JPEG quality</source>
        <translation>Calidad JPEG</translation>
    </message>
    <message id="targetFpsLabel">
        <source>Target FPS</source>
        <translation>FPS objetivo</translation>
    </message>
    <message id="viewerRefreshLabel">
        <source>Viewer refresh</source>
        <translation>Refresco del visor</translation>
    </message>
    <!-- Home, network diagnostics and session screen -->
    <message id="screenAction">
        <source>Screen</source>
        <translation>Pantalla</translation>
    </message>
    <message id="featureComesLater">
        <source>This comes in a later version.</source>
        <translation>Esta función llegará en una próxima versión.</translation>
    </message>
    <message id="back">
        <source>Back</source>
        <translation>Atrás</translation>
    </message>
    <message id="moreOptions">
        <source>More options</source>
        <translation>Más opciones</translation>
    </message>
    <message id="receiveOnlyParticipant">
        <source>{name} only receives</source>
        <translation>{name} solo recibe</translation>
    </message>
    <message id="networkInterfaceLabel">
        <source>Interface: {name}</source>
        <translation>Interfaz: {name}</translation>
    </message>
    <message id="wifiNetworkLabel">
        <source>Wi-Fi network: {name}</source>
        <translation>Red Wi-Fi: {name}</translation>
    </message>
    <message id="unknownValue">
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
    <!-- Screen sharing -->
    <message id="snapshotShareUnavailable">
        <source>Sharing as snapshots is unavailable on this computer; the session&apos;s Screen button shares your screen live.</source>
        <translation>Compartir por capturas no está disponible en este equipo; el botón Pantalla de la sesión comparte tu pantalla en directo.</translation>
    </message>
    <!-- Join links -->
    <message id="joinLinkUnusable">
        <source>This link cannot be used to join a session.</source>
        <translation>Este enlace no sirve para unirse a una sesión.</translation>
    </message>
    <message id="openFolder">
        <source>Open folder</source>
        <translation>Abrir carpeta</translation>
    </message>
    <message id="fileReceivedTitle">
        <source>File received</source>
        <translation>Archivo recibido</translation>
    </message>
    <message id="fileReceivedBody">
        <source>{name} from {sender}</source>
        <translation>{name} de {sender}</translation>
    </message>
    <message id="filesReceivedBody">
        <source>{count} files from {sender}</source>
        <translation>{count} archivos de {sender}</translation>
    </message>
    <message id="dropToSend">
        <source>Drop files or folders here to send them</source>
        <translation>Suelta aquí archivos o carpetas para enviarlos</translation>
    </message>
</context>
</TS>
