// The IP Messenger presence client: announces this computer to IP Messenger
// hosts on the network under the group name "Tarvel", counts the hosts that
// answer, and follows the host lists that answering hosts send. It never
// asks for a list first, answers no other host's entry and accepts no
// message. It shares nothing with the program's own peer protocol.
#pragma once

#include "peer/IpMsgProtocol.h"
#include "peer/PeerEvents.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct IpMsgConfig {
    uint32_t bindIp = kAnyAddress;      // local address of both sockets
    uint32_t broadcastIp = 0xFFFFFFFF;  // where the entry goes: 255.255.255.255
    int port = 2425;                    // the messenger port (the "ipmsg" "port" setting)
    int turnMs = 100;                   // one packet is handled per turn
    int entryPauseMs = 500;             // between the no-operation and the entry
    std::string userName;               // empty: the login name
    std::string hostName;               // empty: the host name
    uint32_t firstPacketNo = 0;         // 0: the clock's seconds
    int maxListRequests = 16;           // IPMSG_GETLIST sent to one host at most
    size_t maxAnsweredHosts = 1024;     // hosts whose lists are followed
    bool withTcp = true;                // the TCP socket beside the UDP one
};

class IpMsgThread {
public:
    explicit IpMsgThread(IpMsgConfig config = {}, PeerEvents* events = nullptr);
    ~IpMsgThread();
    IpMsgThread(const IpMsgThread&) = delete;
    IpMsgThread& operator=(const IpMsgThread&) = delete;

    void Start();
    // Sets the stop flag and waits for the thread (a turn at most).
    void Stop();

    // Hosts recorded so far (answers to the entry and host-list entries).
    int HostCount() const { return m_hostCount.load(); }
    // True until a host list was complete.
    bool HostListWanted() const { return m_listWanted.load(); }
    bool Running() const { return m_running.load(); }
    const std::string& UserName() const { return m_userName; }
    const std::string& HostName() const { return m_hostName; }

private:
    // Someone that answered the entry: its lists are followed.
    struct AnsweredHost {
        PeerEndpoint at;
        uint32_t nextStart = 0;  // the start index its next list part must have
        int requests = 0;        // IPMSG_GETLIST sent to it
        bool givenUp = false;    // it used up its requests: none of its lists count
    };

    int Run();
    bool InitIpMsgSockets(bool withTcp);
    void CloseSockets();
    bool SendIpMsgPacket(PeerEndpoint to, uint32_t command, const char* message, const char* extension);
    bool SendIpMsgDatagram(PeerEndpoint to, const uint8_t* data, size_t length);
    bool SendIpMsgNumber(const IpMsgPacket& packet, uint32_t command, uint32_t number);
    void BroadcastIpMsgEntry(uint32_t optionBits);
    bool ReceiveIpMsgPacket(IpMsgPacket* packet);
    void HandlePacket(const IpMsgPacket& packet);
    void OnIpMsgAnsEntry(const IpMsgPacket& packet);
    void OnIpMsgAnsList(const IpMsgPacket& packet);
    void OnIpMsgRecvMsg(const IpMsgPacket& packet);
    AnsweredHost* FindAnswered(PeerEndpoint at);
    bool SleepUnlessStopped(int ms) const;

    const IpMsgConfig m_config;
    PeerEvents* const m_events;
    std::thread m_thread;
    std::atomic<bool> m_stopFlag{false};  // ipMsgStopFlag
    std::atomic<bool> m_running{false};
    std::atomic<int> m_hostCount{0};
    std::atomic<bool> m_listWanted{false};

    // This thread's alone while it runs.
    int m_udp = -1;
    int m_tcp = -1;
    std::string m_userName;  // at most 49 bytes
    std::string m_hostName;  // at most 49 bytes
    uint32_t m_packetNo = 0;
    int64_t m_hostListWanted = 0;
    IpMsgHostTable m_hostList;
    std::vector<AnsweredHost> m_answered;
    std::vector<char> m_receiveBuffer;
};
