/*
 * Builds the request line and headers of a GET request as separate pieces, each ending in CR LF; a
 * path of "index.html" starts it with "GET /index.html HTTP/1.1".
 */
#include "template/getrequest.h"

QStringList getRequestPieces(const QString &path, const std::optional<QString> &host)
{
    const QString crlf = QStringLiteral("\r\n");
    QStringList pieces{
        // The path goes in as typed: a leading "/" of its own gives two.
        QStringLiteral("GET /") + path + QStringLiteral(" HTTP/1.1") + crlf,
        QStringLiteral("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                       "application/vnd.ms-excel, application/msword, */*") +
            crlf,
        QStringLiteral("Accept-Language: en-us") + crlf,
        QStringLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)") + crlf,
    };
    // A host that is present but empty still gives a "Host: " line.
    if (host)
        pieces.append(QStringLiteral("Host: ") + *host + crlf);
    // The second CR LF is the blank line that ends the headers, so this piece must stay last.
    pieces.append(QStringLiteral("Connection: Keep-Alive") + crlf + crlf);
    return pieces;
}
