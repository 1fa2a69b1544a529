// The maintenance screens: the version check, notices, update package files
// and their download, and the IP-database download. Downloads run on their
// own threads (hub/); these handlers only start, cancel and report them.
#pragma once

#include "http/handler.h"

namespace tv::admin {

using HW = http::ResponseWriter;
using HR = http::Request;

void adminOtaPage(HW& w, HR& r);
void adminVersionCheck(HW& w, HR& r);
void adminVersionDismiss(HW& w, HR& r);
void adminNoticesProxy(HW& w, HR& r);
void adminOtaList(HW& w, HR& r);
void adminOtaVerify(HW& w, HR& r);
void adminOtaDelete(HW& w, HR& r);
void adminOtaDownload(HW& w, HR& r);
void adminOtaDownloadCancel(HW& w, HR& r);
void adminOtaDownloadDismiss(HW& w, HR& r);
void adminOtaDownloadStatus(HW& w, HR& r);

void adminIpgeoUpgradePage(HW& w, HR& r);
void adminIpgeoStatus(HW& w, HR& r);
void adminIpgeoCheck(HW& w, HR& r);
void adminIpgeoDownload(HW& w, HR& r);
void adminIpgeoDownloadStatus(HW& w, HR& r);
void adminIpgeoDownloadDismiss(HW& w, HR& r);

}  // namespace tv::admin
