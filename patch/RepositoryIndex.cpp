/*
 * Turns an index text into a checked list of addresses and then into download jobs.
 * ReadRepositoryIndex parses the text and stops at the first name or address it refuses, leaving
 * the reason in the error field. PlanRepositoryDownloads calls it and builds jobs only when that
 * error is empty. Both the repository name and the group names go through IsSafeRepositoryName,
 * since they become parts of the target folder.
 */
#include "patch/RepositoryIndex.h"

#include "patch/PatchParser.h"

#include <algorithm>
#include <memory>

bool IsSafeRepositoryName (const std::string& name)
{
    if (name.empty() || name.size() > (size_t) kMaxRepositoryName || name.find ("..") != std::string::npos)
        return false;
    if (name.front() == ' ' || name.back() == ' ')
        return false;
    for (const char c : name)
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_'
               || c == '.' || c == '-'))
            return false;
    // A single "." passes the search for ".." above, yet as a folder name it would mean the parent
    // folder itself.
    return name != ".";
}

RepositoryIndex ReadRepositoryIndex (const std::string& text)
{
    RepositoryIndex index;
    std::unique_ptr<PatchNode> root;
    if (! text.empty())
    {
        // Parsing stops at 1048576 bytes, which also keeps the length within int32_t.
        PatchParser parser (text.data(), (int32_t) std::min<size_t> (text.size(), (size_t) kMaxRepositoryIndexBytes));
        root = parser.ParseNode();
    }
    if (root == nullptr || root->value != "Repository")
    {
        index.error = "Not a repository index";
        return index;
    }
    index.name = root->GetText (true);
    if (! IsSafeRepositoryName (index.name))
    {
        index.error = "Repository name refused: " + index.name;
        return index;
    }
    for (const auto& group : root->children)
    {
        const auto groupName = group->GetText (true);
        if (! IsSafeRepositoryName (groupName))
        {
            index.error = "Group name refused: " + groupName;
            // Lines of earlier groups may already be stored at this point, so a caller has to look
            // at the error and not at the lines.
            return index;
        }
        for (const auto& item : group->children)
        {
            const auto address = item->GetText (true);
            // The prefix has 8 characters, so the size test asks for at least one more after it.
            bool plain = address.rfind ("https://", 0) == 0 && address.size() > 8;
            for (const unsigned char c : address)
                plain = plain && c > 32 && c < 127 && c != '"';
            if (! plain)
            {
                index.error = "Download address refused: " + address;
                return index;
            }
            index.lines.emplace_back (groupName, address);
        }
    }
    if (index.lines.empty())
        index.error = "The repository lists no patches";
    return index;
}

std::vector<RepositoryDownload> PlanRepositoryDownloads (const std::string& text, const std::string& productName,
                                                         std::string& error)
{
    auto index = ReadRepositoryIndex (text);
    error = index.error;
    std::vector<RepositoryDownload> downloads;
    if (! error.empty())
        return downloads;
    downloads.reserve (index.lines.size());
    // Each address is moved out of the local index, while the group is needed twice and stays a
    // copy. For product "P", the group "Rock" of "Mine" goes to "Patches/P/Mine/Rock".
    for (auto& [group, address] : index.lines)
        downloads.push_back ({ index.name, group, std::move (address), "Patches/" + productName + "/" + index.name + "/" + group });
    return downloads;
}
