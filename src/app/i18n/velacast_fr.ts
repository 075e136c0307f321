<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name></name>
    <message id="connectingToStream">
        <source>Connecting to stream…</source>
        <translation>Connexion au flux…</translation>
    </message>
    <message id="unstableStream">
        <source>Unstable stream ({error}).</source>
        <translation>Flux instable ({error}).</translation>
    </message>
    <message id="shareMyScreen">
        <source>Share my screen</source>
        <translation>Partager mon écran</translation>
    </message>
    <message id="screenSharingTitle">
        <source>Screen sharing</source>
        <translation>Partage d’écran</translation>
    </message>
    <message id="screenShareExplanation">
        <source>Session participants can see your screen in real time.</source>
        <translation>Les participants de la session voient votre écran en temps réel.</translation>
    </message>
    <message id="streamQuality">
        <source>Stream quality</source>
        <translation>Qualité du flux</translation>
    </message>
    <message id="presetLowLatency">
        <source>Low latency</source>
        <translation>Faible latence</translation>
    </message>
    <message id="presetQuality">
        <source>Balanced quality</source>
        <translation>Qualité correcte</translation>
    </message>
    <message id="presetCustom">
        <source>Custom</source>
        <translation>Personnalisé</translation>
    </message>
    <message id="screenShareSettingsSummary">
        <source>Resolution {width}x{height} • JPEG {jpegQuality} • {fps} fps • Refresh {refreshMs} ms</source>
        <translation>Résolution {width}x{height} • JPEG {jpegQuality} • {fps} fps • Rafraîchissement {refreshMs} ms</translation>
    </message>
    <message id="sharingInProgress">
        <source>Sharing in progress</source>
        <translation>Partage en cours</translation>
    </message>
    <message id="stopSharingButton">
        <source>Stop sharing</source>
        <translation>Arrêter le partage</translation>
    </message>
    <message id="screenShareUnavailable">
        <source>Screen sharing unavailable on macOS.</source>
        <translation>Partage d’écran indisponible sur macOS.</translation>
    </message>
    <message id="startSharingButton">
        <source>Start sharing</source>
        <translation>Démarrer le partage</translation>
    </message>
    <message id="openViewerButton">
        <source>Open viewer</source>
        <translation>Ouvrir le lecteur</translation>
    </message>
    <message id="hostAddressMissing">
        <source>Host address unknown</source>
        <translation>Adresse de l’hôte inconnue</translation>
    </message>
    <message id="unableToOpen">
        <source>Unable to open {url}</source>
        <translation>Impossible d’ouvrir {url}</translation>
    </message>
    <message id="sessionNameFromCode">
        <source>Session {code}</source>
        <translation>Session {code}</translation>
    </message>
    <message id="quickSendTitle">
        <source>Share</source>
        <translation>Partager</translation>
    </message>
    <message id="language">
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message id="languageSystem">
        <source>System default</source>
        <translation>Langue du système</translation>
    </message>
    <message id="languageEnglish">
        <source>English</source>
        <translation>Anglais</translation>
    </message>
    <message id="languageFrench">
        <source>French</source>
        <translation>Français</translation>
    </message>
    <message id="languageArabic">
        <source>Arabic</source>
        <translation>Arabe</translation>
    </message>
    <message id="languageSpanish">
        <source>Spanish</source>
        <translation>Espagnol</translation>
    </message>
    <message id="chooseLanguage">
        <source>Choose your preferred language</source>
        <translation>Choisissez votre langue</translation>
    </message>
    <message id="send">
        <source>Send</source>
        <translation>Envoyer</translation>
    </message>
    <message id="sessionInProgress">
        <source>Session in progress</source>
        <translation>Session en cours</translation>
    </message>
    <message id="searching">
        <source>Searching...</source>
        <translation>Recherche...</translation>
    </message>
    <message id="homeFootnote">
        <source>Secure local sharing • No signup</source>
        <translation>Partage local sécurisé • Sans inscription</translation>
    </message>
    <message id="homeTagline">
        <source>Fast local transfer • Wi-Fi direct</source>
        <translation>Transfert local rapide • Wi-Fi direct</translation>
    </message>
    <message id="hostAddressUnresolved">
        <source>Host address unresolved</source>
        <translation>Adresse de l’hôte non résolue</translation>
    </message>
    <message id="close">
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message id="networkDiagnosticsTitle">
        <source>Network diagnostics</source>
        <translation>Diagnostic réseau</translation>
    </message>
    <message id="localIpLabel">
        <source>Local IP: {addresses}</source>
        <translation>IP locale : {addresses}</translation>
    </message>
    <message id="localNetworkLoading">
        <source>Local network…</source>
        <translation>Réseau local…</translation>
    </message>
    <message id="localNetwork">
        <source>Local network</source>
        <translation>Réseau local</translation>
    </message>
    <message id="unavailable">
        <source>Unavailable</source>
        <translation>Indisponible</translation>
    </message>
    <message id="hostLeftSession">
        <source>The host has left the session.</source>
        <translation>L’hôte a quitté la session.</translation>
    </message>
    <message id="participantsCount">
        <source>Participants ({count})</source>
        <translation>Participants ({count})</translation>
    </message>
    <message id="filesAction">
        <source>Files</source>
        <translation>Fichiers</translation>
    </message>
    <message id="folderAction">
        <source>Folder</source>
        <translation>Dossier</translation>
    </message>
    <message id="stealthAction">
        <source>Stealth</source>
        <translation>Discret</translation>
    </message>
    <message id="anonymousEnabled">
        <source>Anonymous enabled</source>
        <translation>Anonymat activé</translation>
    </message>
    <message id="anonymousMode">
        <source>Anonymous mode</source>
        <translation>Mode anonyme</translation>
    </message>
    <message id="qrCodeAction">
        <source>QR code</source>
        <translation>Code QR</translation>
    </message>
    <message id="leaveSession">
        <source>Leave session</source>
        <translation>Quitter la session</translation>
    </message>
    <message id="queueAction">
        <source>Queue</source>
        <translation>File d’attente</translation>
    </message>
    <message id="receiveOnlyEnabled">
        <source>Receive-only mode enabled</source>
        <translation>Mode réception seule activé</translation>
    </message>
    <message id="receiveOnlyDisabled">
        <source>Receive-only mode disabled</source>
        <translation>Mode réception seule désactivé</translation>
    </message>
    <message id="settings">
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message id="endSession">
        <source>End session</source>
        <translation>Terminer la session</translation>
    </message>
    <message id="defaultUserName">
        <source>User</source>
        <translation>Utilisateur</translation>
    </message>
    <message id="fileFallbackName">
        <source>file</source>
        <translation>fichier</translation>
    </message>
    <message id="filesReceptionTitle">
        <source>File reception</source>
        <translation>Réception de fichiers</translation>
    </message>
    <message id="batchOfferMessage">
        <source>{name} wants to send you {count} file(s):</source>
        <translation>{name} veut vous envoyer {count} fichier(s) :</translation>
    </message>
    <message id="batchTotal">
        <source>📦 Total: {size}</source>
        <translation>📦 Total : {size}</translation>
    </message>
    <message id="decline">
        <source>Decline</source>
        <translation>Refuser</translation>
    </message>
    <message id="accept">
        <source>Accept</source>
        <translation>Accepter</translation>
    </message>
    <message id="fileReceptionTitle">
        <source>File reception</source>
        <translation>Réception de fichier</translation>
    </message>
    <message id="singleOfferMessage">
        <source>{name} wants to send you a file:</source>
        <translation>{name} veut vous envoyer un fichier :</translation>
    </message>
    <message id="fileSizeLabel">
        <source>Size: {size}</source>
        <translation>Taille : {size}</translation>
    </message>
    <message id="acceptAll">
        <source>Accept all</source>
        <translation>Tout accepter</translation>
    </message>
    <message id="noActiveSession">
        <source>No active session.</source>
        <translation>Aucune session active.</translation>
    </message>
    <message id="maskedDevice">
        <source>Masked device</source>
        <translation>Appareil masqué</translation>
    </message>
    <message id="sendingInProgress">
        <source>Sending in progress...</source>
        <translation>Envoi en cours...</translation>
    </message>
    <message id="othersReceiveOnly">
        <source>Other participants are in "Receive only" mode.</source>
        <translation>Les autres participants sont en mode « Réception seule ».</translation>
    </message>
    <message id="noOtherParticipants">
        <source>No other participants available.</source>
        <translation>Aucun autre participant disponible.</translation>
    </message>
    <message id="recipientsTitle">
        <source>Recipients</source>
        <translation>Destinataires</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message id="folderEmpty">
        <source>The selected folder is empty.</source>
        <translation>Le dossier sélectionné est vide.</translation>
    </message>
    <message id="folderPickUnavailable">
        <source>Folder selection is unavailable on this device.</source>
        <translation>La sélection de dossier n’est pas disponible sur cet appareil.</translation>
    </message>
    <message id="readyToShare">
        <source>Ready to share</source>
        <translation>Prêt à partager</translation>
    </message>
    <message id="dragPanelHint">
        <source>Drag the bottom panel to see transfers</source>
        <translation>Faites glisser le panneau du bas pour voir les transferts</translation>
    </message>
    <message id="me">
        <source>Me</source>
        <translation>Moi</translation>
    </message>
    <message id="recipientFallback">
        <source>recipient</source>
        <translation>destinataire</translation>
    </message>
    <message id="statusCancelled">
        <source>Cancelled</source>
        <translation>Annulé</translation>
    </message>
    <message id="statusFailed">
        <source>Failed</source>
        <translation>Échec</translation>
    </message>
    <message id="statusCompleted">
        <source>Completed</source>
        <translation>Terminé</translation>
    </message>
    <message id="statusInProgress">
        <source>In progress</source>
        <translation>En cours</translation>
    </message>
    <message id="statusPending">
        <source>Pending</source>
        <translation>En attente</translation>
    </message>
    <message id="filterAll">
        <source>All</source>
        <translation>Tous</translation>
    </message>
    <message id="filterReceived">
        <source>Received</source>
        <translation>Reçus</translation>
    </message>
    <message id="filterSent">
        <source>Sent</source>
        <translation>Envoyés</translation>
    </message>
    <message id="noTransfersYet">
        <source>No transfers yet</source>
        <translation>Aucun transfert pour l’instant</translation>
    </message>
    <message id="errorRefusedOrTimeout">
        <source>Transfer refused or timed out</source>
        <translation>Transfert refusé ou délai dépassé</translation>
    </message>
    <message id="errorMissingEndpoint">
        <source>Recipient missing endpoint (hostAddress/filePort)</source>
        <translation>Point d’accès du destinataire manquant (hostAddress/filePort)</translation>
    </message>
    <message id="errorMissingTransferId">
        <source>Missing transfer ID</source>
        <translation>Identifiant de transfert manquant</translation>
    </message>
    <message id="errorSizeMismatch">
        <source>Size mismatch</source>
        <translation>Taille incohérente</translation>
    </message>
    <message id="errorIncomplete">
        <source>Transfer incomplete</source>
        <translation>Transfert incomplet</translation>
    </message>
    <message id="errorTransferException">
        <source>Transfer exception</source>
        <translation>Erreur pendant le transfert</translation>
    </message>
    <message id="errorSend">
        <source>Send error: {detail}</source>
        <translation>Erreur d’envoi : {detail}</translation>
    </message>
    <message id="errorHashMismatch">
        <source>Hash mismatch</source>
        <translation>Empreinte incohérente</translation>
    </message>
    <message id="errorFileNotFound">
        <source>File not found</source>
        <translation>Fichier introuvable</translation>
    </message>
    <message id="nameWithYou">
        <source>{name} (You)</source>
        <translation>{name} (Vous)</translation>
    </message>
    <message id="anonymousNumbered">
        <source>Anonymous {number}</source>
        <translation>Anonyme {number}</translation>
    </message>
    <message id="anonymous">
        <source>Anonymous</source>
        <translation>Anonyme</translation>
    </message>
    <message id="aParticipant">
        <source>A participant</source>
        <translation>Un participant</translation>
    </message>
    <message id="screenShareInviteTitle">
        <source>Screen sharing invitation</source>
        <translation>Invitation au partage d’écran</translation>
    </message>
    <message id="screenShareInviteMessage">
        <source>{name} wants to share their screen. Accept?</source>
        <translation>{name} souhaite partager son écran. Accepter ?</translation>
    </message>
    <message id="sharedScreenTitle">
        <source>Shared screen</source>
        <translation>Écran partagé</translation>
    </message>
    <message id="qrInviteTitle">
        <source>QR Code Invite</source>
        <translation>Invitation par code QR</translation>
    </message>
    <message id="qrScanToJoin">
        <source>Scan to join the session</source>
        <translation>Scannez pour rejoindre la session</translation>
    </message>
    <message id="sessionCodeLabel">
        <source>Code: {code}</source>
        <translation>Code : {code}</translation>
    </message>
    <message id="screenShareSettingsTitle">
        <source>Screen share settings</source>
        <translation>Paramètres du partage d’écran</translation>
    </message>
    <message id="currentPreset">
        <source>Current mode: {preset}</source>
        <translation>Mode actuel : {preset}</translation>
    </message>
    <message id="presets">
        <source>Presets</source>
        <translation>Préréglages</translation>
    </message>
    <message id="advancedSettings">
        <source>Advanced settings</source>
        <translation>Paramètres avancés</translation>
    </message>
    <message id="captureWidthLabel">
        <source>Capture width</source>
        <translation>Largeur de capture</translation>
    </message>
    <message id="captureHeightLabel">
        <source>Capture height</source>
        <translation>Hauteur de capture</translation>
    </message>
    <message id="jpegQualityLabel">
        <source>JPEG quality</source>
        <translation>Qualité JPEG</translation>
    </message>
    <message id="targetFpsLabel">
        <source>Target FPS</source>
        <translation>IPS cible</translation>
    </message>
    <message id="viewerRefreshLabel">
        <source>Viewer refresh</source>
        <translation>Rafraîchissement du lecteur</translation>
    </message>
    <!-- Home, network diagnostics and session screen -->
    <message id="screenAction">
        <source>Screen</source>
        <translation>Écran</translation>
    </message>
    <message id="featureComesLater">
        <source>This comes in a later version.</source>
        <translation>Cette fonction arrive dans une prochaine version.</translation>
    </message>
    <message id="back">
        <source>Back</source>
        <translation>Retour</translation>
    </message>
    <message id="moreOptions">
        <source>More options</source>
        <translation>Plus d'options</translation>
    </message>
    <message id="receiveOnlyParticipant">
        <source>{name} only receives</source>
        <translation>{name} reçoit seulement</translation>
    </message>
    <message id="networkInterfaceLabel">
        <source>Interface: {name}</source>
        <translation>Interface : {name}</translation>
    </message>
    <message id="wifiNetworkLabel">
        <source>Wi-Fi network: {name}</source>
        <translation>Réseau Wi-Fi : {name}</translation>
    </message>
    <message id="unknownValue">
        <source>Unknown</source>
        <translation>Inconnu</translation>
    </message>
    <!-- Screen sharing -->
    <message id="snapshotShareUnavailable">
        <source>Sharing as snapshots is unavailable on this computer; the session&apos;s Screen button shares your screen live.</source>
        <translation>Le partage par images fixes n’est pas disponible sur cet ordinateur ; le bouton Écran de la session partage votre écran en direct.</translation>
    </message>
    <!-- Join links -->
    <message id="joinLinkUnusable">
        <source>This link cannot be used to join a session.</source>
        <translation>Ce lien ne permet pas de rejoindre une session.</translation>
    </message>
    <message id="openFolder">
        <source>Open folder</source>
        <translation>Ouvrir le dossier</translation>
    </message>
    <message id="fileReceivedTitle">
        <source>File received</source>
        <translation>Fichier reçu</translation>
    </message>
    <message id="fileReceivedBody">
        <source>{name} from {sender}</source>
        <translation>{name} de {sender}</translation>
    </message>
    <message id="filesReceivedBody">
        <source>{count} files from {sender}</source>
        <translation>{count} fichiers de {sender}</translation>
    </message>
    <message id="dropToSend">
        <source>Drop files or folders here to send them</source>
        <translation>Déposez ici des fichiers ou des dossiers pour les envoyer</translation>
    </message>
</context>
</TS>
